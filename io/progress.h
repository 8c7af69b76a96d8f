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
// Before allocating a picture from header fields, every reader calls IECheckLoadBudget with
// what the load will hold (the picture on the path it takes, the buffers of the reader and of
// the library it calls) and, for the data it expects, IECheckDataRatio (see TIELoadLimits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/pixel_format.h"

namespace tessaly {

// Progress handler: called with the sender and a whole percentage.
using TIEProgressEvent = std::function<void(void* Sender, int Percent)>;
// End-of-operation handler.
using TIENotifyEvent = std::function<void(void* Sender)>;

// Bounds for what a reader may allocate from a file's header fields. Defaults are safe;
// FromGlobalSettings() takes MaxPixels and MaxImageBytes from TIEGlobalSettings (2^30 pixels,
// 2 GiB). Fuzz targets lower them.
struct TIELoadLimits {
    int64_t MaxWidth = 1 << 20;
    int64_t MaxHeight = 1 << 20;
    int64_t MaxPixels = int64_t(1) << 30;
    // Bytes one load may hold at once: the picture as the reader keeps it (nothing of it when
    // its rows stream to a sink) and the buffers of the reader and of the library it calls.
    int64_t MaxImageBytes = kDefaultMaxImageBytes;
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

    // 2 GiB: a 300-megapixel picture of 16-bit RGB samples or of 8-bit CMYK fits whole.
    static constexpr int64_t kDefaultMaxImageBytes = int64_t(2) << 30;

    static TIELoadLimits FromGlobalSettings();
};

// What a load will hold at once, known from the header before the first large allocation.
struct TIELoadNeed {
    int64_t Width = 0;
    int64_t Height = 0;
    // Bits per pixel of the picture as the reader keeps it, alpha channel included; 0 when the
    // rows go to a row sink and the whole picture is never held.
    int64_t BitsPerPixel = 0;
    // Further bytes held during the load: the reader's rows, planes or tiles, and what the
    // library it calls allocates (decoded planes, output buffers, code-block tables).
    int64_t WorkBytes = 0;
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
    // The size a writer stored when it changed the picture to fit the format (an icon of at
    // most 256 x 256), which it also says in a warning; 0 x 0 when it stored the picture's own.
    int SavedWidth = 0;
    int SavedHeight = 0;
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

// A writer that had to reduce the picture's colours to fit the format says so:
// "GIF: 48213 colours reduced to a palette of 256", "WBMP: 48213 colours reduced to black
// and white". Nothing when FromColours is not more than ToColours (the picture fitted).
void IEWarnColoursReduced(TProgressRec& Progress, std::string_view Format, int64_t FromColours,
                          int ToColours);

// Checks dimensions taken from a header before anything is allocated: both positive, within
// MaxWidth/MaxHeight, Width x Height within MaxPixels. On failure calls IEFail with a message
// carrying the numbers (e.g. "picture 100000 x 100000 (10000000000 pixels) exceeds the limit
// of 1073741824 pixels") and returns false.
bool IECheckImageSize(TProgressRec& Progress, int64_t Width, int64_t Height);

// The one budget check of a load, made before the first large allocation: the size as
// IECheckImageSize checks it, then the bytes of Need (the picture Width x Height at
// BitsPerPixel plus WorkBytes) within Limits.MaxImageBytes. On failure calls IEFail with the
// size, the limit and how to raise it, and returns false.
bool IECheckLoadBudget(TProgressRec& Progress, const TIELoadNeed& Need);
// Bits per pixel of a picture held in Format, with an 8-bit alpha channel when Alpha.
int64_t IEPictureBits(TIEPixelFormat Format, bool Alpha = false);
// Bytes of Need (picture and work together); nullopt on overflow.
std::optional<int64_t> IELoadNeedBytes(const TIELoadNeed& Need);

// Checks that DeclaredBytes of decoded data can plausibly come from AvailableBytes of file (the
// bytes left, or those the data can be decoded from):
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
