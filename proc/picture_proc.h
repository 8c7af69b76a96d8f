// TPictureProc: the processing operations on one attached picture (resampling, the colour
// effects and sharpening). Every operation changes the picture in place, except ResampleTo.
#pragma once

#include <cstdint>
#include <functional>

#include "image/bitmap.h"
#include "proc/sharpen.h"

namespace tessaly {

enum TResampleFilter : uint8_t {
    rfNone = 0,
    rfTriangle = 1,
    rfHermite = 2,
    rfBell = 3,
    rfBSpline = 4,
    rfLanczos3 = 5,
    rfMitchell = 6,
    rfNearest = 7,
    rfLinear = 8,
    rfFastLinear = 9,
    rfBilinear = 10,
    rfBicubic = 11,
    rfProjectBW = 12,
    rfProjectWB = 13,
    rfWICNearestNeighbor = 14,
    rfWICLinear = 15,
    rfWICCubic = 16,
    rfWICFant = 17,
};
inline constexpr int kResampleFilterCount = 18;

class TPictureProc {
  public:
    TPictureProc() = default;
    explicit TPictureProc(TIEBitmap* Bitmap) : fAttachedIEBitmap(Bitmap) {}

    TIEBitmap* AttachedIEBitmap() const { return fAttachedIEBitmap; }
    void SetAttachedIEBitmap(TIEBitmap* Bitmap) { fAttachedIEBitmap = Bitmap; }

    // Resizes the attached picture in place. Nothing happens when the requested numbers equal
    // the current size, when the picture is empty, when both numbers are negative or when the
    // new picture cannot be allocated.
    void Resample(int NewWidth, int NewHeight, TResampleFilter FilterType = rfTriangle,
                  bool bMaintainAspectRatio = false);
    // Scales both sides by Factor (rounded, halves to even); 0 does nothing.
    void Resample(double Factor, TResampleFilter FilterType = rfTriangle);
    // Writes a resized copy of the attached picture into Target; the attached picture stays.
    // Returns false (Target untouched) when there is nothing to do or no usable size.
    bool ResampleTo(TIEBitmap& Target, int TargetWidth, int TargetHeight,
                    TResampleFilter FilterType = rfTriangle, bool bMaintainAspectRatio = false);

    // Grey and sepia leave an ie24RGB picture; Negative keeps the pixel format.
    void ConvertToGray();
    void ConvertToSepia(int Depth);
    void Negative();

    // Sharpens an ie24RGB, ie32RGB (not its alpha) or ie8g picture with an unsharp mask
    // (sharpen.h); other pixel formats stay as they are.
    void UnsharpMask(const TUnsharpMask& Mask);

    // Progress 0..100 of the running operation; optional.
    std::function<void(int Percent)> OnProgress;
    // Raised after each operation that ran (the end-of-work notification).
    std::function<void()> OnFinishWork;

  private:
    bool PrepareFor24Bit();
    void Finish();

    TIEBitmap* fAttachedIEBitmap = nullptr;
};

}  // namespace tessaly
