// The batch's row sink: when a file's size rule calls for a resample, the rows of a reader
// that streams go straight through the resampler (proc/resample_stream.h), so the full-size
// picture is never held; the result is byte for byte that of loading the whole picture and
// resampling it. With Fast set, the sink also asks the JPEG reader to decode at the smallest
// DCT scale that keeps both sides at least twice the target.
//
// A file written at several sizes has its rows go through one resampler per size, each fed
// from the band the reader fills, so one decode makes every size, each the bytes of a run of
// that size alone. The sink makes them all or none (then the reader holds the whole picture);
// in fast mode only when every size would be decoded at the same scale alone, else it makes
// the first size alone and the others are loaded on their own.
//
// One sink per worker: it keeps its buffers from file to file.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "app/batch/batch_run.h"
#include "io/row_sink.h"
#include "proc/resample_stream.h"

namespace tessaly {

class TBatchRowSink final : public TIERowSink {
  public:
    // Before each load. Sizes, when two or more: the settings of each size the file is
    // written at, the first being Settings, differing from it only in the size rule's target
    // box and the name template. They must stay valid until the load is done.
    void Prepare(const BatchSettings& Settings, std::span<const BatchSettings> Sizes = {});

    void Header(int FileWidth, int FileHeight, TIOParams& Params) override;
    bool Begin(int Width, int Height, TIEPixelFormat Format, const TIOParams& Params) override;
    bool TakePacked(const TIEPackedRows& Packed) override;
    uint8_t* Rows(int Y, int& Count, size_t& Stride) override;
    void Written(int YEnd) override;
    bool Finish(TIEBitmap& Bitmap) override;

    // The load went through the sink: the picture is already resized (to the first size).
    bool Used() const { return fUsed; }
    // The load went through the sink for every one of the Sizes; TakeSize gives the others.
    bool AllSizes() const { return fUsed && fStreamCount > 1; }
    // After a load that made AllSizes: moves the picture of size K (1 to the number of Sizes
    // less one) into Bitmap, as Finish hands over the first. False when there is none.
    bool TakeSize(size_t K, TIEBitmap& Bitmap);
    // The EXIF data had been read when the rows began. A reader that finds them only after
    // the rows (a PNG's eXIf chunk behind the picture data) may turn an already resampled
    // picture; the pipeline then loads the file again whole.
    bool ExifAtBegin() const { return fExifAtBegin; }
    // The file's own size as its header gave it (0 when no header was seen).
    int FileWidth() const { return fFileW; }
    int FileHeight() const { return fFileH; }
    // Fast mode chose a size for the file before it was decoded at a reduced scale; a picture
    // that arrived whole at that scale must still be brought to exactly this size (the first
    // size's).
    bool Planned() const { return fPlanned; }
    int PlannedWidth() const { return fPlans.empty() ? 0 : fPlans.front().Width; }
    int PlannedHeight() const { return fPlans.empty() ? 0 : fPlans.front().Height; }

    // The resampler's options for the picture the reader delivers: a JPEG that fast mode had
    // decoded at a reduced scale is resampled in register with the full picture.
    TResampleOptions ReducedOptions(const TIOParams& Params) const;

  private:
    struct TPlan {
        int Width = 0, Height = 0;
    };
    // Fast mode's plan for the file: the sizes it makes (all Sizes, or the first alone when
    // they would be decoded at different scales alone) and the reader's options for them.
    void PlanFast(int FileWidth, int FileHeight, TIOParams& Params);
    // Whether the resamplers of Targets for a W x H picture, with their results, fit in the
    // load's memory limit.
    bool FitsMemory(int W, int H, const std::vector<TPlan>& Targets, const TIOParams& Params) const;
    TResampleStream& Stream(size_t K) { return *fStreams[K]; }

    const BatchSettings* fSettings = nullptr;
    std::span<const BatchSettings> fSizes;
    // One per size, grown only; the first takes the reader's rows.
    std::vector<std::unique_ptr<TResampleStream>> fStreams;
    // The pictures of the sizes after the first, from the last load that made them all.
    std::vector<std::unique_ptr<TIEBitmap>> fResults;
    // The sizes the rows go to for this file: 1, or the number of Sizes.
    size_t fStreamCount = 1;
    std::vector<TPlan> fPlans;
    bool fUsed = false;
    bool fPipelined = false;
    bool fPackRows = false;
    bool fPlanned = false;
    bool fExifAtBegin = false;
    int fFileW = 0, fFileH = 0;
};

}  // namespace tessaly
