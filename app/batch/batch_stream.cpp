#include "app/batch/batch_stream.h"

#include <algorithm>
#include <limits>

#include "app/batch/size_rule.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "image/global_settings.h"
#include "io/progress.h"
#include "proc/resample.h"

namespace tessaly {

void TBatchRowSink::Prepare(const BatchSettings& Settings, std::span<const BatchSettings> Sizes) {
    fSettings = &Settings;
    fSizes = Sizes.size() > 1 ? Sizes : std::span<const BatchSettings>();
    fStreamCount = std::max<size_t>(1, fSizes.size());
    while (fStreams.size() < fStreamCount) fStreams.push_back(std::make_unique<TResampleStream>());
    // With fewer files than cores, a core has no file of its own for the whole run and is
    // free to run the passes beside the decoder. With more files the cores are for the files,
    // even when fewer jobs than cores were asked for (to leave cores to other work, or to run
    // several batches side by side), unless the run may use the cores its jobs leave
    // (SpareCores): the second thread costs 4 to 8 % more CPU, as the decoded rows cross
    // between the cores' caches and the threads wake each other.
    const size_t files = std::max<size_t>(1, Settings.Files.size());
    const size_t workers = std::min(files, size_t(std::max(1, Settings.Jobs)));
    const size_t cores = size_t(IEPhysicalCoreCount());
    fPipelined = files < cores || (Settings.SpareCores && workers < cores);
    // Fewer files than jobs: a core the run may use has no file of its own, and the second
    // thread takes the reader's colour conversion too where the reader offers it (packed
    // rows); that shortens the decoding thread of a large picture at the price of some CPU,
    // which a run with a file for every job does not pay.
    fPackRows = fPipelined && Settings.Files.size() < size_t(std::max(1, Settings.Jobs));
    fUsed = fPlanned = fExifAtBegin = false;
    fFileW = fFileH = 0;
    fPlans.clear();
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
    fPlans.clear();
    if (!fSettings || !fSettings->Fast || Reorients(Params)) return;
    PlanFast(FileWidth, FileHeight, Params);
}

void TBatchRowSink::PlanFast(int FileWidth, int FileHeight, TIOParams& Params) {
    constexpr int half = std::numeric_limits<int>::max() / 2;
    // The reader takes the largest reduction d for which the file's sides divided by d are
    // still at least twice the target's.
    const auto plan = [&](const TPlan& Target) {
        Params.JPEG_Scale = ioJPEG_AUTOCALC;
        Params.Width = 2 * Target.Width;
        Params.Height = 2 * Target.Height;
    };
    std::vector<TPlan> plans;
    const size_t sizes = std::max<size_t>(1, fSizes.size());
    for (size_t k = 0; k < sizes; ++k) {
        TPlan target;
        const BatchSettings& settings = fSizes.empty() ? *fSettings : fSizes[k];
        if (!SizeRuleTarget(FileWidth, FileHeight, settings, target.Width, target.Height) ||
            target.Width > half || target.Height > half)
            break;
        plans.push_back(target);
    }
    if (plans.empty()) return;
    // Several sizes share the first one's reduction only when each would be decoded at it
    // alone; otherwise the first size is made alone.
    if (plans.size() < sizes) plans.resize(1);
    plan(plans.front());
    const int scale = IEJpegScaleDenominator(Params, FileWidth, FileHeight);
    for (size_t k = 1; k < plans.size(); ++k) {
        plan(plans[k]);
        if (IEJpegScaleDenominator(Params, FileWidth, FileHeight) != scale) {
            plans.resize(1);
            break;
        }
    }
    plan(plans.front());
    fStreamCount = plans.size();
    fPlans = std::move(plans);
    fPlanned = true;
}

bool TBatchRowSink::FitsMemory(int W, int H, const std::vector<TPlan>& Targets,
                               const TIOParams& Params) const {
    int64_t limit = TIELoadLimits::FromGlobalSettings().MaxImageBytes;
    if (Params.MaxImageBytes >= 1)
        limit = Params.MaxImageBytes < 4.6e18 ? int64_t(Params.MaxImageBytes) : int64_t(1) << 62;
    // The band the reader fills, each size's rows after the horizontal pass and its result.
    int64_t bytes = int64_t(W) * 3 * TResampleStream::kBandRows * TResampleStream::kSlots;
    for (const TPlan& t : Targets) bytes += int64_t(t.Width) * 3 * (int64_t(H) + t.Height);
    return bytes <= limit;
}

bool TBatchRowSink::Begin(int Width, int Height, TIEPixelFormat Format, const TIOParams& Params) {
    fUsed = false;
    fExifAtBegin = Params.EXIF_HasEXIFData;
    if (!fSettings || Reorients(Params)) return false;
    std::vector<TPlan> targets = fPlans;
    if (!fPlanned) {
        fFileW = Width;
        fFileH = Height;
        // Every size, or none: a size the rule leaves alone needs the whole picture.
        for (size_t k = 0; k < fStreamCount; ++k) {
            TPlan t;
            if (!SizeRuleTarget(Width, Height, fSizes.empty() ? *fSettings : fSizes[k], t.Width,
                                t.Height))
                return false;
            targets.push_back(t);
        }
    }
    // Several sizes at once stay within the memory limit; one alone streams as it always has.
    if (targets.size() > 1 && !FitsMemory(Width, Height, targets, Params)) return false;
    const TResampleOptions options = ReducedOptions(Params);
    // The sizes fed from the first one's band pass on the reader's thread; the first is begun
    // last, so that a size refused leaves no helper thread waiting.
    for (size_t k = targets.size(); k-- > 0;) {
        const bool pipelined =
            k == 0 && fPipelined && ResampleWorkerCount(int64_t(Width) * Height, false) > 1;
        if (!Stream(k).Begin(Width, Height, Format, targets[k].Width, targets[k].Height,
                             fSettings->ResampleFilter, options, pipelined))
            return false;
    }
    return true;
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

bool TBatchRowSink::TakePacked(const TIEPackedRows& Packed) {
    // Unpacking moves to the thread that passes the bands (Prepare says when). The further
    // sizes of a file take the first one's band as pixels, so only a single size.
    if (!fPackRows || fStreamCount != 1 || Packed.BandRows != TResampleStream::kBandRows)
        return false;
    return Stream(0).TakePacked(Packed.BandBytes, Packed.Unpack);
}

uint8_t* TBatchRowSink::Rows(int Y, int& Count, size_t& Stride) {
    return Stream(0).Rows(Y, Count, Stride);
}

void TBatchRowSink::Written(int YEnd) {
    Stream(0).Written(YEnd);
    for (size_t k = 1; k < fStreamCount; ++k) Stream(k).WrittenFrom(Stream(0), YEnd);
}

bool TBatchRowSink::Finish(TIEBitmap& Bitmap) {
    TIEBitmap target;
    if (!Stream(0).Finish(target)) return false;
    while (fResults.size() < fStreamCount) fResults.push_back(std::make_unique<TIEBitmap>());
    for (size_t k = 1; k < fStreamCount; ++k)
        if (!Stream(k).Finish(*fResults[k])) return false;
    // As TPictureProc::Resample hands over its result: the picture keeps its own
    // parameters such as the colour profile.
    target.SwitchTo(Bitmap);
    Bitmap.Changed();
    fUsed = true;
    return true;
}

bool TBatchRowSink::TakeSize(size_t K, TIEBitmap& Bitmap) {
    if (!AllSizes() || K == 0 || K >= fStreamCount || fResults[K]->IsEmpty()) return false;
    fResults[K]->SwitchTo(Bitmap);
    Bitmap.Changed();
    return true;
}

}  // namespace tessaly
