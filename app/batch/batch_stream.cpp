#include "app/batch/batch_stream.h"

#include <algorithm>
#include <limits>

#include "app/batch/size_rule.h"
#include "image/global_settings.h"
#include "proc/resample.h"

namespace tessaly {

void TBatchRowSink::Prepare(const BatchSettings& Settings) {
    fSettings = &Settings;
    // With fewer files at once than cores, a core is free to run the horizontal pass beside
    // the decoder.
    const size_t workers =
        std::min(std::max<size_t>(1, Settings.Files.size()), size_t(std::max(1, Settings.Jobs)));
    fPipelined = workers < size_t(IEPhysicalCoreCount());
    fUsed = fPlanned = fExifAtBegin = false;
    fFileW = fFileH = fPlanW = fPlanH = 0;
}

// A reader asked to turn the picture by its EXIF orientation, in a file whose EXIF (read
// before the rows) records a turn, changes the picture's size and rows after they are
// decoded: such files take the whole-picture path, so that the size rule sees the upright
// picture and the resampler works on the rows as the whole-picture path has them. Files that
// record no turn stream as they would without the request.
static bool Reorients(const TIOParams& Params) {
    const bool asked = Params.EnableAdjustOrientation() || Params.JPEG_EnableAdjustOrientation;
    const int orientation = Params.EXIF_Orientation();
    return asked && Params.EXIF_HasEXIFData && orientation >= 2 && orientation <= 8;
}

void TBatchRowSink::Header(int FileWidth, int FileHeight, TIOParams& Params) {
    fFileW = FileWidth;
    fFileH = FileHeight;
    fPlanned = false;
    if (!fSettings || !fSettings->Fast || Reorients(Params)) return;
    int w = 0, h = 0;
    if (!SizeRuleTarget(FileWidth, FileHeight, *fSettings, w, h)) return;
    constexpr int half = std::numeric_limits<int>::max() / 2;
    if (w > half || h > half) return;
    // The reader takes the largest reduction d for which the file's sides divided by d are
    // still at least these.
    Params.JPEG_Scale = ioJPEG_AUTOCALC;
    Params.Width = 2 * w;
    Params.Height = 2 * h;
    fPlanned = true;
    fPlanW = w;
    fPlanH = h;
}

bool TBatchRowSink::Begin(int Width, int Height, TIEPixelFormat Format, const TIOParams& Params) {
    fUsed = false;
    fExifAtBegin = Params.EXIF_HasEXIFData;
    if (!fSettings || Reorients(Params)) return false;
    int w = fPlanW, h = fPlanH;
    if (!fPlanned) {
        fFileW = Width;
        fFileH = Height;
        if (!SizeRuleTarget(Width, Height, *fSettings, w, h)) return false;
    }
    return fStream.Begin(Width, Height, Format, w, h, fSettings->ResampleFilter,
                         ReducedOptions(Params),
                         fPipelined && ResampleWorkerCount(int64_t(Width) * Height, false) > 1);
}

TResampleOptions TBatchRowSink::ReducedOptions(const TIOParams& Params) const {
    TResampleOptions options;
    if (fPlanned && Params.JPEG_Scale_Used > 1) {
        options.Reduction = Params.JPEG_Scale_Used;
        options.FullWidth = fFileW;
        options.FullHeight = fFileH;
    }
    return options;
}

uint8_t* TBatchRowSink::Rows(int Y, int& Count, size_t& Stride) {
    return fStream.Rows(Y, Count, Stride);
}

void TBatchRowSink::Written(int YEnd) { fStream.Written(YEnd); }

bool TBatchRowSink::Finish(TIEBitmap& Bitmap) {
    TIEBitmap target;
    if (!fStream.Finish(target)) return false;
    // As TPictureProc::Resample hands over its result: the picture keeps its own
    // parameters such as the colour profile.
    target.SwitchTo(Bitmap);
    Bitmap.Changed();
    fUsed = true;
    return true;
}

}  // namespace tessaly
