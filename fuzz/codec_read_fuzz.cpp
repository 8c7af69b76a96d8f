// One fuzz target for every reader in the codec table, built once per file type: the build
// passes the type's name (ioBMP, ioGIF, ...) in TESSALY_FUZZ_FILE_TYPE. The reader runs with
// the fuzzing limits of fuzz_limits.h; a picture that loads and is small is written again by
// the same type's writer, when it has one, so that what a reader produces also travels through
// a writer. The last input byte picks the options: bit 0 the native pixel format, bits 1-2
// (both set) parameters only, bit 1 alone every picture of the file in order (as a batch
// that keeps every page reads them, with the reader's state carried from one to the next),
// bit 2 alone the rows handed to a row sink as a batch's resampler takes them,
// bit 3 the alpha channel (with bit 2 alone also packed rows where the reader offers them, and
// a scratch space lent to the load), bits 4-7 the depth of the rewrite and the value given to
// one of the type's own option fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/codec_table.h"
#include "fuzz_limits.h"
#include "io/codec_table.h"
#include "io/exception.h"
#include "io/params.h"
#include "io/registry.h"
#include "io/row_sink.h"
#ifdef TESSALY_FUZZ_FAMILY_HEADER
#include TESSALY_FUZZ_FAMILY_HEADER  // a file type the family numbers itself
#endif

#ifndef TESSALY_FUZZ_FILE_TYPE
#error "TESSALY_FUZZ_FILE_TYPE names the file type whose reader is fuzzed"
#endif

namespace tessaly {
namespace {

const TIECodecEntry& Codec() {
    static const TIECodecEntry* Entry = [] {
        RegisterCodecs();
        return IEFindCodec(TESSALY_FUZZ_FILE_TYPE);
    }();
    // The build makes this target only for types whose row has a reader.
    if (!Entry || !Entry->Read) __builtin_trap();
    return *Entry;
}

// Sets one of the file type's own option fields (JPEG_Scale, BMP_HandleTransparency, ...)
// from the option byte: a number or a Boolean, or the enumeration value of that index. A value
// the field refuses is simply not set.
void PickOption(TIOParams& Params, uint8_t Option) {
    const std::string_view Prefix = IOParamsPrefixOfFileType(TESSALY_FUZZ_FILE_TYPE);
    if (Prefix.empty()) return;
    int Count = 0;
    for (const TIOParamField& F : IOParamsFields())
        if (F.Set && F.Prefix() == Prefix) ++Count;
    if (Count == 0) return;
    int Index = Option % Count;
    for (const TIOParamField& F : IOParamsFields()) {
        if (!F.Set || F.Prefix() != Prefix || Index-- != 0) continue;
        std::string Error;
        const int Value = Option >> 4;
        switch (F.Type) {
            case iptBoolean:
                F.Set(Params, Value & 1 ? "true" : "false", Error);
                break;
            case iptInteger:
            case iptEnum:
                F.Set(Params,
                      std::to_string(F.Type == iptEnum && !F.EnumNames.empty()
                                         ? Value % int(F.EnumNames.size())
                                         : Value),
                      Error);
                break;
            default:
                break;
        }
        return;
    }
}

// Takes a streaming reader's rows into a few bands of exactly the rows' size, as the batch's
// resampler does, so a row written outside what was asked for is an address fault. With Pack,
// it takes the rows packed where the reader offers it (a band of exactly the bytes the reader
// asked for) and unpacks each band into rows of exactly the picture's width.
class TBandSink final : public TIERowSink {
  public:
    explicit TBandSink(bool Pack) : fPack(Pack) {}
    bool TakePacked(const TIEPackedRows& Packed) override {
        if (!fPack || Packed.BandRows < 1 || !Packed.Unpack) return false;
        fPacked = Packed;
        fBand.assign(Packed.BandBytes, 0);
        fRows.assign(fStride * size_t(Packed.BandRows), 0);
        return true;
    }
    bool Begin(int Width, int Height, TIEPixelFormat Format, const TIOParams&) override {
        if (Width <= 0 || Height <= 0 || int(Format) <= 0 || int(Format) >= kPixelFormatCount)
            __builtin_trap();  // a reader must not announce rows it cannot have
        fStride = (size_t(Width) * size_t(kPixelFormatBits[int(Format)]) + 7) / 8;
        fHeight = Height;
        fNext = fGiven = 0;
        fPacked = {};
        fBand.assign(fStride * kBandRows, 0);
        return true;
    }
    uint8_t* Rows(int Y, int& Count, size_t& Stride) override {
        if (Y != fNext || Y >= fHeight) __builtin_trap();  // rows come in order, each once
        const int band = fPacked.Unpack ? fPacked.BandRows : kBandRows;
        if (fPacked.Unpack && Y % band != 0) __builtin_trap();  // packed: whole bands only
        Count = std::min(band, fHeight - Y);
        Stride = fStride;
        fGiven = Y + Count;
        return fBand.data();
    }
    void Written(int YEnd) override {
        if (YEnd < fNext || YEnd > fGiven) __builtin_trap();  // only rows it was given room for
        if (fPacked.Unpack) {
            if (YEnd != fGiven) __builtin_trap();  // packed: whole bands only
            fPacked.Unpack(fBand.data(), 0, YEnd - fNext, fRows.data(), fStride);
        }
        fNext = YEnd;
    }
    bool Finish(TIEBitmap& Bitmap) override {
        // As the resampler's sink: a picture whose rows stopped early is a failed load.
        return fNext == fHeight && Bitmap.Allocate(1, 1, ie24RGB);
    }

  private:
    static constexpr int kBandRows = 16;
    const bool fPack;
    TIEPackedRows fPacked;
    std::vector<uint8_t> fBand, fRows;
    size_t fStride = 0;
    int fHeight = 0, fNext = 0, fGiven = 0;
};

// Reads the file's pictures in order, as a batch writing every page does: one stream, the
// reader's state kept from one picture to the next, until a picture fails or kMaxPages.
void ReadPagesInOrder(const TIECodecEntry& Entry, TIEStream& In, TIOParams& Params,
                      TProgressRec& Progress) {
    constexpr int kMaxPages = 8;
    std::unique_ptr<TIEReaderState> State;
    for (int Page = 0; Page < kMaxPages; ++Page) {
        TIEBitmap Bitmap;
        TIEReadExtra Extra;
        Extra.State = &State;
        Params.SetImageIndex(Page);
        In.SetPosition(0);
        try {
            if (!Entry.Read(In, Bitmap, Params, Progress, Extra) || Progress.Aborting) return;
        } catch (const EIEException&) {
            return;
        }
    }
}

}  // namespace
}  // namespace tessaly

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace tessaly;
    const TIECodecEntry& Entry = Codec();
    const uint8_t Option = Size ? Data[Size - 1] : 0;
    TIEMemoryStream In{std::span<const uint8_t>(Data, Size)};
    TIEBitmap Bitmap;
    TIOParams Params;
    Params.NativePixelFormat = Option & 1;
    PickOption(Params, Option);
    bool Aborting = false;
    TProgressRec Progress(Aborting);
    IELowerFuzzLimits(Progress);
    if ((Option & 6) == 2) {
        ReadPagesInOrder(Entry, In, Params, Progress);
        return 0;
    }
    TIEReadExtra Extra;
    Extra.Preview = (Option & 6) == 6;
    // With the sink, bit 3 lets it take packed rows and lends the load a scratch space.
    TBandSink Sink((Option & 8) != 0);
    TIELoadScratch Scratch;
    if ((Option & 6) == 4) Extra.RowSink = &Sink;
    if ((Option & 14) == 12) Extra.Scratch = &Scratch;
    bool Ok = false;
    try {
        Ok = Entry.Read(In, Bitmap, Params, Progress, Extra) && !Aborting;
    } catch (const EIEException&) {
        return 0;  // a codec's fixed message or a stream error: the dispatch reports both
    }
    if (!Ok || Extra.Preview || !Entry.Write || Bitmap.IsEmpty() ||
        int64_t(Bitmap.Width()) * Bitmap.Height() > kFuzzMaxWritePixels)
        return 0;
    if (Extra.AlphaMask && (Option & 8) && !Extra.AlphaMask->IsEmpty() &&
        Extra.AlphaMask->fWidth == Bitmap.Width() && Extra.AlphaMask->fHeight == Bitmap.Height())
        Bitmap.GetAlphaChannel()->CopyFromTIEMask(Extra.AlphaMask.get());
    static const int kDepths[][2] = {{1, 1}, {4, 1}, {8, 1}, {8, 3}};
    Params.BitsPerSample = kDepths[(Option >> 4) & 3][0];
    Params.SamplesPerPixel = kDepths[(Option >> 4) & 3][1];
    TIEMemoryStream Out;
    Aborting = false;
    try {
        Entry.Write(Out, Bitmap, Params, Progress);
    } catch (const EIEException&) {
    }
    return 0;
}
