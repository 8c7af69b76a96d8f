// TProgressRec: what the dispatch hands to every codec besides the stream, the picture and
// the parameters: the progress handler, the work counters, the reference to the Aborting
// flag of the TPictureIO, the load limits and the place for the reason of a failure.
//
// A codec's row loop:
//
//     Progress.per1 = 100.0 / Height;
//     for (int y = 0; y < Height && !Progress.Aborting; ++y) {
//         if (!Stream.ReadExact(row, rowLen))
//             return IEFail(Progress, "truncated: row ", y, " of ", Height);
//         ...
//         Progress.Step();  // val++, reports the percentage only when it changed
//     }
//
// Before allocating a picture from header fields, every reader calls IECheckImageSize and,
// for the data it expects, IECheckDataRatio (see TIELoadLimits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

// Progress handler: called with the sender and a whole percentage.
using TIEProgressEvent = std::function<void(void* Sender, int Percent)>;
// End-of-operation handler.
using TIENotifyEvent = std::function<void(void* Sender)>;

// Bounds for what a reader may allocate from a file's header fields. Defaults are safe;
// FromGlobalSettings() takes MaxPixels from TIEGlobalSettings::MaxImagePixels (2^30).
// Fuzz targets lower them.
struct TIELoadLimits {
    int64_t MaxWidth = 1 << 20;
    int64_t MaxHeight = 1 << 20;
    int64_t MaxPixels = int64_t(1) << 30;
    // Bytes of decoded pixel data a reader may expect per byte left in the file, for
    // formats whose data is not compressed or compresses weakly; codecs with a stronger
    // compression pass their own ratio to IECheckDataRatio.
    int64_t MaxDeclaredToFileRatio = 64;
    // All metadata of one file together (markers, EXIF, ICC, text chunks, comments).
    int64_t MaxMetadataBytes = int64_t(64) << 20;
    // Nesting of TIFF directories (sub-IFDs, EXIF, GPS, interoperability).
    int MaxIfdDepth = 8;
    // Pages, frames or directory entries a reader walks in one file.
    int64_t MaxFrames = 65536;

    static TIELoadLimits FromGlobalSettings();
};

struct TProgressRec {
    explicit TProgressRec(bool& AbortingFlag) : Aborting(AbortingFlag) {}
    TProgressRec(bool& AbortingFlag, TIEProgressEvent Handler, void* SenderObj)
        : fOnProgress(std::move(Handler)), Sender(SenderObj), Aborting(AbortingFlag) {}

    TIEProgressEvent fOnProgress;  // may be empty
    void* Sender = nullptr;
    int64_t val = 0;    // work units done
    int64_t tot = 0;    // work units in total
    double per1 = 0.0;  // percent per work unit
    double per2 = 0.0;  // percent per work unit of a second phase
    bool& Aborting;

    TIELoadLimits Limits = TIELoadLimits::FromGlobalSettings();
    // Why the operation failed (set by IEFail); empty when no reason was given.
    std::string AbortReason;
    // What the operation left out or changed while still succeeding (set by IEWarn), one
    // text per warning, for the user to see beside the result.
    std::vector<std::string> Warnings;
    // Bytes of metadata taken so far in this file (see TakeMetadata).
    int64_t MetadataBytes = 0;
    // Last percentage reported, -1 before the first.
    int LastPercent = -1;

    // Sets tot and per1 = 100 / Count (0 for Count <= 0) and val = 0.
    void Begin(int64_t Count);
    // Reports Percent to the handler when it differs from the last one reported.
    void Report(int Percent);
    // val++, then reports trunc(per1 * val) when that changed.
    void Step();
    // Sets val, then reports trunc(per1 * val) when that changed.
    void SetVal(int64_t Value);
    // Counts Bytes against Limits.MaxMetadataBytes; false (after IEFail) when over budget.
    bool TakeMetadata(int64_t Bytes);
};

namespace detail {
template <typename... Args>
std::string IEJoin(Args&&... Parts) {
    std::ostringstream S;
    (S << ... << Parts);
    return S.str();
}
}  // namespace detail

// The one way a codec fails: sets Aborting, records the reason built from the parts (texts
// and numbers), and returns false, so that every early exit is one line:
//     return IEFail(Progress, "width ", W, " exceeds ", Limit);
// The first reason recorded is kept (the root cause), later ones are dropped.
template <typename... Args>
bool IEFail(TProgressRec& Progress, Args&&... Parts) {
    Progress.Aborting = true;
    if (Progress.AbortReason.empty())
        Progress.AbortReason = detail::IEJoin(std::forward<Args>(Parts)...);
    return false;
}

// Records a warning built from the parts: the operation goes on and may still succeed, but
// the user should learn what it left out (for example metadata too large for the format).
// Repeated texts are kept once.
template <typename... Args>
void IEWarn(TProgressRec& Progress, Args&&... Parts) {
    std::string Text = detail::IEJoin(std::forward<Args>(Parts)...);
    for (const std::string& W : Progress.Warnings)
        if (W == Text) return;
    Progress.Warnings.push_back(std::move(Text));
}

// Checks dimensions taken from a header before anything is allocated: both positive, within
// MaxWidth/MaxHeight, Width x Height within MaxPixels. On failure calls IEFail with a message
// carrying the numbers (e.g. "picture 100000 x 100000 (10000000000 pixels) exceeds the limit
// of 1073741824 pixels") and returns false.
bool IECheckImageSize(TProgressRec& Progress, int64_t Width, int64_t Height);

// Checks that DeclaredBytes of decoded data can plausibly come from AvailableBytes of file:
// DeclaredBytes <= AvailableBytes * MaxRatio (MaxRatio <= 0 takes Limits.MaxDeclaredToFileRatio).
// Catches a 60-byte file that declares 100000 x 100000 pixels before a temporary file of
// that size is made. Fails through IEFail.
bool IECheckDataRatio(TProgressRec& Progress, int64_t DeclaredBytes, int64_t AvailableBytes,
                      int64_t MaxRatio = 0);

// Overflow-checked size arithmetic for buffer sizes: the product (or sum) of non-negative
// factors, or nullopt when a factor is negative or the result does not fit in int64_t.
std::optional<int64_t> IESafeMul(int64_t A, int64_t B);
std::optional<int64_t> IESafeMul(int64_t A, int64_t B, int64_t C);
std::optional<int64_t> IESafeAdd(int64_t A, int64_t B);
// Bytes of one row of Width pixels at BitsPerPixel, rounded up to whole bytes and then to
// a multiple of AlignBytes (1 = none, 4 = BMP rows); nullopt on overflow or bad input.
std::optional<int64_t> IERowBytes(int64_t Width, int64_t BitsPerPixel, int64_t AlignBytes = 1);

}  // namespace tessaly
