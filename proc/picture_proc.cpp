#include "proc/picture_proc.h"

#include <cmath>

#include "proc/resample.h"

namespace tessaly {

void TPictureProc::Finish() {
    if (fAttachedIEBitmap) fAttachedIEBitmap->Changed();
    if (OnFinishWork) OnFinishWork();
}

bool TPictureProc::ResampleTo(TIEBitmap& Target, int TargetWidth, int TargetHeight,
                              TResampleFilter FilterType, bool bMaintainAspectRatio) {
    const TIEBitmap* src = fAttachedIEBitmap;
    if (!src || src->Width() == 0 || src->Height() == 0) return false;
    int w = 0, h = 0;
    if (!ResampleSize(src->Width(), src->Height(), TargetWidth, TargetHeight, bMaintainAspectRatio,
                      w, h))
        return false;
    TResampleOptions options;
    options.Progress = OnProgress;
    // Into a fresh picture first: Target may be the attached picture itself, and a failure
    // leaves Target as it was.
    TIEBitmap result;
    const bool ok = ResampleBitmap(*src, result, w, h, FilterType, options);
    if (ok) result.SwitchTo(Target);
    if (OnFinishWork) OnFinishWork();
    return ok;
}

void TPictureProc::Resample(int NewWidth, int NewHeight, TResampleFilter FilterType,
                            bool bMaintainAspectRatio) {
    TIEBitmap* bmp = fAttachedIEBitmap;
    if (!bmp || bmp->IsEmpty()) return;
    if (NewWidth == bmp->Width() && NewHeight == bmp->Height()) return;
    TIEBitmap target;
    // A request without a usable size, or one that cannot be allocated, leaves the picture.
    if (!ResampleTo(target, NewWidth, NewHeight, FilterType, bMaintainAspectRatio)) return;
    // SwitchTo hands over size, format, pixels, palette and the alpha channel (none if the
    // target has none); the picture keeps its own parameters such as the colour profile.
    target.SwitchTo(*bmp);
    Finish();
}

void TPictureProc::Resample(double Factor, TResampleFilter FilterType) {
    TIEBitmap* bmp = fAttachedIEBitmap;
    if (!bmp || bmp->IsEmpty() || Factor == 0) return;
    const double w = std::nearbyint(bmp->Width() * Factor);
    const double h = std::nearbyint(bmp->Height() * Factor);
    // Factors that give sizes outside the int range have no usable size.
    if (!(std::fabs(w) < 2147483647.0 && std::fabs(h) < 2147483647.0)) return;
    Resample(int(w), int(h), FilterType, false);
}

}  // namespace tessaly
