// The batch's row sink: when a file's size rule calls for a resample, the rows
// of a reader that streams go straight through the resampler (proc/resample_stream.h), so
// the full-size picture is never held; the result is byte for byte that of loading the
// whole picture and resampling it. With Fast set, the sink also asks the JPEG reader to
// decode at the smallest DCT scale that keeps both sides at least twice the target.
//
// One sink per worker: it keeps its buffers from file to file.
#pragma once

#include "app/batch/batch_run.h"
#include "io/row_sink.h"
#include "proc/resample_stream.h"

namespace tessaly {

class TBatchRowSink final : public TIERowSink {
  public:
    // Before each load.
    void Prepare(const BatchSettings& Settings);

    void Header(int FileWidth, int FileHeight, TIOParams& Params) override;
    bool Begin(int Width, int Height, TIEPixelFormat Format, const TIOParams& Params) override;
    uint8_t* Rows(int Y, int& Count, size_t& Stride) override;
    void Written(int YEnd) override;
    bool Finish(TIEBitmap& Bitmap) override;

    // The load went through the sink: the picture is already resized.
    bool Used() const { return fUsed; }
    // The EXIF data had been read when the rows began. A reader that finds them only after
    // the rows (a PNG's eXIf chunk behind the picture data) may turn an already resampled
    // picture; the pipeline then loads the file again whole.
    bool ExifAtBegin() const { return fExifAtBegin; }
    // The file's own size as its header gave it (0 when no header was seen).
    int FileWidth() const { return fFileW; }
    int FileHeight() const { return fFileH; }
    // Fast mode chose a size for the file before it was decoded at a reduced scale; a picture
    // that arrived whole at that scale must still be brought to exactly this size.
    bool Planned() const { return fPlanned; }
    int PlannedWidth() const { return fPlanW; }
    int PlannedHeight() const { return fPlanH; }

    // The resampler's options for the picture the reader delivers: a JPEG that fast mode had
    // decoded at a reduced scale is resampled in register with the full picture.
    TResampleOptions ReducedOptions(const TIOParams& Params) const;

  private:
    const BatchSettings* fSettings = nullptr;
    TResampleStream fStream;
    bool fUsed = false;
    bool fPipelined = false;
    bool fPlanned = false;
    bool fExifAtBegin = false;
    int fFileW = 0, fFileH = 0, fPlanW = 0, fPlanH = 0;
};

}  // namespace tessaly
