/*
 * Implements the progress counter, the load-limit checks and the overflow-checked size arithmetic
 * declared in the header. A reader gets Limits from the global settings, runs IECheckImageSize,
 * IECheckLoadBudget and IECheckDataRatio on header fields before allocating, and advances val with
 * Step or SetVal as rows arrive. Every failing check returns through IEFail, so Aborting is set
 * and the first reason is kept. Products and sums go through IESafeMul and IESafeAdd, whose
 * nullopt the size and budget checks treat as over the limit.
 */
#include "io/progress.h"

#include <cmath>
#include <limits>

#include "image/global_settings.h"
#include "io/memory_limit_words.h"

namespace tessaly {

TIELoadLimits TIELoadLimits::FromGlobalSettings() {
    TIELoadLimits L;
    const int64_t Max = IEGlobalSettings().MaxImagePixels;
    // A setting of zero or below keeps the struct's default, so only positive values narrow or
    // widen it.
    if (Max > 0) L.MaxPixels = Max;
    const int64_t MaxBytes = IEGlobalSettings().MaxImageBytes;
    if (MaxBytes > 0) L.MaxImageBytes = MaxBytes;
    return L;
}

void TProgressRec::Begin(int64_t Count) {
    tot = Count;
    val = 0;
    // per1 is the percentage one unit is worth: Count 400 gives 0.25, so val 4 reports 1. Count 0
    // makes every report 0 instead of dividing by zero.
    per1 = Count > 0 ? 100.0 / double(Count) : 0.0;
}

void TProgressRec::Report(int Percent) {
    // LastPercent is not reset by Begin, so a new phase that starts at the percentage last
    // reported stays silent until it changes.
    if (Percent == LastPercent) return;
    LastPercent = Percent;
    if (fOnProgress) fOnProgress(Sender, Percent);
}

void TProgressRec::Step() { SetVal(val + 1); }

void TProgressRec::SetVal(int64_t Value) {
    val = Value;
    if (!fOnProgress) return;
    // The percentage is computed only when a handler exists, which keeps Step cheap for callers
    // without one.
    const double P = std::trunc(per1 * double(val));
    // Values outside 0 to 1e9, and NaN (both comparisons false), are reported as 0 so the int
    // conversion stays in range.
    Report(P >= 0 && P <= 1e9 ? int(P) : 0);
}

bool TProgressRec::TakeMetadata(int64_t Bytes) {
    // The negative length is rejected before it is added, so it cannot lower the running total.
    if (Bytes < 0) return IEFail(*this, "negative metadata length ", Bytes);
    // The total accumulates across every call for one file: two 40 MiB blocks fail on the second
    // call against the 64 MiB default.
    MetadataBytes += Bytes;
    if (MetadataBytes > Limits.MaxMetadataBytes)
        return IEFail(*this, "metadata of ", MetadataBytes, " bytes exceeds the limit of ",
                      Limits.MaxMetadataBytes, " bytes");
    return true;
}

bool IECheckImageSize(TProgressRec& Progress, int64_t Width, int64_t Height) {
    if (Width <= 0 || Height <= 0)
        return IEFail(Progress, "invalid picture size ", Width, " x ", Height);
    if (Width > Progress.Limits.MaxWidth)
        return IEFail(Progress, "picture width ", Width, " exceeds the limit of ",
                      Progress.Limits.MaxWidth);
    if (Height > Progress.Limits.MaxHeight)
        return IEFail(Progress, "picture height ", Height, " exceeds the limit of ",
                      Progress.Limits.MaxHeight);
    // The limits can be raised, so Width x Height may overflow even after passing both axis
    // checks; that case fails and shows -1 pixels.
    const auto Pixels = IESafeMul(Width, Height);
    if (!Pixels || *Pixels > Progress.Limits.MaxPixels)
        return IEFail(Progress, "picture ", Width, " x ", Height, " (", Pixels.value_or(-1),
                      " pixels) exceeds the limit of ", Progress.Limits.MaxPixels, " pixels");
    return true;
}

int64_t IEPictureBits(TIEPixelFormat Format, bool Alpha) {
    // Formats past the end of the bit table count as 32 bits.
    const int64_t Bits = Format < kPixelFormatCount ? kPixelFormatBits[Format] : 32;
    return Bits + (Alpha ? 8 : 0);
}

std::optional<int64_t> IELoadNeedBytes(const TIELoadNeed& Need) {
    const auto PictureBits = IESafeMul(Need.Width, Need.Height, Need.BitsPerPixel);
    if (!PictureBits) return std::nullopt;
    // Bits are rounded up to whole bytes: 3 x 1 pixels at 1 bit is 3 bits, so 1 byte. A negative
    // WorkBytes yields nullopt through IESafeAdd.
    return IESafeAdd(*PictureBits / 8 + (*PictureBits % 8 != 0), Need.WorkBytes);
}

bool IECheckLoadBudget(TProgressRec& Progress, const TIELoadNeed& Need) {
    if (!IECheckImageSize(Progress, Need.Width, Need.Height)) return false;
    const auto Bytes = IELoadNeedBytes(Need);
    const int64_t Limit = Progress.Limits.MaxImageBytes;
    // A size that cannot be counted is treated as over the limit.
    if (Bytes && *Bytes <= Limit) return true;
    const std::string Needed =
        Bytes ? std::to_string(*Bytes) + " bytes" : std::string("more bytes than can be counted");
    return IEFail(Progress, "loading the picture of ", Need.Width, " x ", Need.Height, " needs ",
                  Needed, ", more than the limit of ", Limit,
                  " bytes (", kRaiseMaxImageBytes, ")");
}

bool IECheckDataRatio(TProgressRec& Progress, int64_t DeclaredBytes, int64_t AvailableBytes,
                      int64_t MaxRatio) {
    if (MaxRatio <= 0) MaxRatio = Progress.Limits.MaxDeclaredToFileRatio;
    if (DeclaredBytes < 0) return IEFail(Progress, "invalid data size ", DeclaredBytes);
    // A negative count of available bytes is taken as 0, so any positive declared size then fails.
    if (AvailableBytes < 0) AvailableBytes = 0;
    const auto Max = IESafeMul(AvailableBytes, MaxRatio);
    // When the product overflows int64, no declared size can exceed it, so the check passes: 60
    // bytes at ratio 64 allow 3840 declared bytes.
    if (Max && DeclaredBytes > *Max)
        return IEFail(Progress, "header declares ", DeclaredBytes, " bytes of picture data in ",
                      AvailableBytes, " bytes of file, more than the limit of ", MaxRatio,
                      " decoded bytes per byte of file (possibly corrupt input)");
    return true;
}

std::optional<int64_t> IESafeMul(int64_t A, int64_t B) {
    // Zero factors pass and give 0; only negative ones are refused.
    if (A < 0 || B < 0) return std::nullopt;
    int64_t R;
    if (__builtin_mul_overflow(A, B, &R)) return std::nullopt;
    return R;
}

std::optional<int64_t> IESafeMul(int64_t A, int64_t B, int64_t C) {
    const auto AB = IESafeMul(A, B);
    if (!AB) return std::nullopt;
    return IESafeMul(*AB, C);
}

std::optional<int64_t> IESafeAdd(int64_t A, int64_t B) {
    if (A < 0 || B < 0) return std::nullopt;
    int64_t R;
    if (__builtin_add_overflow(A, B, &R)) return std::nullopt;
    return R;
}

std::optional<int64_t> IERowBytes(int64_t Width, int64_t BitsPerPixel, int64_t AlignBytes) {
    if (AlignBytes <= 0) return std::nullopt;
    const auto Bits = IESafeMul(Width, BitsPerPixel);
    if (!Bits) return std::nullopt;
    const int64_t Bytes = *Bits / 8 + (*Bits % 8 != 0);
    const auto Padded = IESafeAdd(Bytes, AlignBytes - 1);
    if (!Padded) return std::nullopt;
    // Width 3 at 24 bits is 72 bits, 9 bytes; with AlignBytes 4, (9 + 3) / 4 * 4 gives 12.
    return *Padded / AlignBytes * AlignBytes;
}

void IEWarnColoursReduced(TProgressRec& Progress, std::string_view Format, int64_t FromColours,
                          int ToColours) {
    // The warning text goes through IEWarn, so repeating it for several frames records it once.
    if (FromColours <= ToColours) return;
    if (ToColours == 2)
        IEWarn(Progress, Format, ": ", FromColours, " colours reduced to black and white");
    else
        IEWarn(Progress, Format, ": ", FromColours, " colours reduced to a palette of ",
               ToColours);
}

}  // namespace tessaly
