// HD Photo through jxrlib: a WMPStream over the TIEStream, the decoder with a format
// converter copying bands of rows, and the encoder fed in bands. The library's headers
// define macros (min, max, Test, Call, ...) that would clash with the rest of the code, so
// they are included after every other header and only here.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/hdphoto/hdphoto_codec.h"
#include "codecs/hdphoto/hdphoto_container.h"
#include "codecs/hdphoto/hdphoto_metadata.h"
#include "codecs/tiff/exif_block.h"
#include "codecs/tiff/tiff_read.h"
#include "image/global_settings.h"
#include "image/orientation.h"
#include "io/isolated_run.h"

#include <JXRGlue.h>
#undef min
#undef max
#undef Test
#undef Call
#undef FailIf

namespace tessaly {

namespace {

// Rows converted per call: a multiple of the codec's 16-row macroblocks.
constexpr int kBandRows = 128;

// What the stream callbacks share with the codec call. The library is C: a stream exception
// is caught, the library sees a failed read or write, and the exception is raised again once
// the library has returned.
struct TStreamContext {
    TIEStream* Stream = nullptr;
    int64_t Base = 0;
    std::exception_ptr Error;
};

TStreamContext& Context(WMPStream* Me) { return *static_cast<TStreamContext*>(Me->state.pvObj); }

ERR OnClose(WMPStream**) { return WMP_errSuccess; }  // the stream belongs to the caller

Bool OnEOS(WMPStream* Me) {
    TStreamContext& C = Context(Me);
    try {
        return C.Stream->Position() >= C.Stream->Size();
    } catch (...) {
        C.Error = std::current_exception();
    }
    return TRUE;
}

ERR OnRead(WMPStream* Me, void* Buffer, size_t Count) {
    TStreamContext& C = Context(Me);
    try {
        if (C.Stream->Read(Buffer, Count) == Count) return WMP_errSuccess;
    } catch (...) {
        C.Error = std::current_exception();
    }
    return WMP_errFileIO;
}

ERR OnWrite(WMPStream* Me, const void* Buffer, size_t Count) {
    TStreamContext& C = Context(Me);
    try {
        C.Stream->WriteBuffer(Buffer, Count);
        return WMP_errSuccess;
    } catch (...) {
        C.Error = std::current_exception();
    }
    return WMP_errFileIO;
}

ERR OnSetPos(WMPStream* Me, size_t Pos) {
    TStreamContext& C = Context(Me);
    try {
        // A position from a damaged file, far past the end: a failed seek for the library,
        // not a stream error (writing never seeks past what it wrote).
        if (Pos > size_t(INT64_MAX) - size_t(C.Base) || C.Base + int64_t(Pos) > C.Stream->Size())
            return WMP_errFileIO;
        C.Stream->Seek(C.Base + int64_t(Pos), soBeginning);
        return WMP_errSuccess;
    } catch (...) {
        C.Error = std::current_exception();
    }
    return WMP_errFileIO;
}

ERR OnGetPos(WMPStream* Me, size_t* Pos) {
    TStreamContext& C = Context(Me);
    try {
        *Pos = size_t(std::max<int64_t>(0, C.Stream->Position() - C.Base));
        return WMP_errSuccess;
    } catch (...) {
        C.Error = std::current_exception();
    }
    return WMP_errFileIO;
}

// A library stream over Ctx's stream, positions relative to Ctx.Base.
WMPStream MakeStream(TStreamContext& Ctx) {
    WMPStream S;
    std::memset(&S, 0, sizeof S);
    S.state.pvObj = &Ctx;
    S.fMem = FALSE;
    S.Close = OnClose;
    S.EOS = OnEOS;
    S.Read = OnRead;
    S.Write = OnWrite;
    S.SetPos = OnSetPos;
    S.GetPos = OnGetPos;
    return S;
}

void Rethrow(const TStreamContext& C) {
    if (C.Error) std::rethrow_exception(C.Error);
}

struct TDecodeOwner {
    PKImageDecode* P = nullptr;
    // The rows are decoded in a child process, so the library never reaches its last row
    // (where it frees its decoding state) in this one: any state set up here is freed here.
    ~TDecodeOwner() {
        if (!P) return;
        if (P->WMP.ctxSC) ImageStrDecTerm(P->WMP.ctxSC);
        if (P->WMP.bHasAlpha && P->WMP.ctxSC_Alpha) ImageStrDecTerm(P->WMP.ctxSC_Alpha);
        // Alpha interleaved with the colours gets a decoding state of its own that the
        // library frees only for a separate alpha plane.
        if (!P->WMP.bHasAlpha && P->WMP.ctxSC_Alpha) ImageStrDecTerm(P->WMP.ctxSC_Alpha);
        P->Release(&P);
    }
};
// Owns one converter; Reset frees it before the next one is made (a refused converter is
// still an allocation of the library's).
struct TConverterOwner {
    PKFormatConverter* P = nullptr;
    TConverterOwner() = default;
    TConverterOwner(const TConverterOwner&) = delete;
    TConverterOwner& operator=(const TConverterOwner&) = delete;
    ~TConverterOwner() { Reset(); }
    void Reset() {
        if (P) P->Release(&P);
        P = nullptr;
    }
};
struct TEncodeOwner {
    PKImageEncode* P = nullptr;
    ~TEncodeOwner() {
        if (P) P->Release(&P);
    }
};

bool KnownFormat(const std::array<uint8_t, 16>& Guid) {
    PKPixelFormatGUID G;
    std::memcpy(&G, Guid.data(), 16);
    PKPixelInfo PI;
    std::memset(&PI, 0, sizeof PI);
    PI.pGUIDPixFmt = &G;
    return !Failed(PixelFormatLookup(&PI, LOOKUP_FORWARD));
}

bool SameGuid(const PKPixelFormatGUID& A, const PKPixelFormatGUID& B) {
    return std::memcmp(&A, &B, sizeof A) == 0;
}

// sRGB transfer of a linear value (scRGB floats), to a byte.
uint8_t LinearToSRGB8(float V) {
    if (!(V > 0)) return 0;
    if (V >= 1) return 255;
    const double S = V <= 0.0031308 ? 12.92 * V : 1.055 * std::pow(double(V), 1 / 2.4) - 0.055;
    return uint8_t(std::lround(S * 255));
}

uint8_t Clamp8(float V) { return !(V > 0) ? 0 : V >= 1 ? 255 : uint8_t(std::lround(V * 255)); }

// Converts one row the library delivered into the picture's row (and alpha row).
using TRowFn = void (*)(const uint8_t* Src, uint8_t* Dst, uint8_t* Alpha, int W, TIEPixelFormat F,
                        uint8_t* Tmp, TIECMSProfiles& Profiles);

void RowBGR24(const uint8_t* S, uint8_t* D, uint8_t*, int W, TIEPixelFormat, uint8_t*,
              TIECMSProfiles&) {
    std::memcpy(D, S, size_t(W) * 3);
}
void RowRGB24(const uint8_t* S, uint8_t* D, uint8_t*, int W, TIEPixelFormat, uint8_t*,
              TIECMSProfiles&) {
    for (int x = 0; x < W; ++x) {
        D[3 * x] = S[3 * x + 2];
        D[3 * x + 1] = S[3 * x + 1];
        D[3 * x + 2] = S[3 * x];
    }
}
void RowBGRA32(const uint8_t* S, uint8_t* D, uint8_t* A, int W, TIEPixelFormat, uint8_t*,
               TIECMSProfiles&) {
    for (int x = 0; x < W; ++x) {
        std::memcpy(D + 3 * x, S + 4 * x, 3);
        if (A) A[x] = S[4 * x + 3];
    }
}
// Premultiplied BGRA: the colours are divided by the alpha again.
void RowPBGRA32(const uint8_t* S, uint8_t* D, uint8_t* A, int W, TIEPixelFormat, uint8_t*,
                TIECMSProfiles&) {
    for (int x = 0; x < W; ++x) {
        const int a = S[4 * x + 3];
        for (int c = 0; c < 3; ++c)
            D[3 * x + c] = a == 0 ? 0 : uint8_t(std::min(255, (S[4 * x + c] * 255 + a / 2) / a));
        if (A) A[x] = uint8_t(a);
    }
}
void RowGray8(const uint8_t* S, uint8_t* D, uint8_t*, int W, TIEPixelFormat F, uint8_t*,
              TIECMSProfiles&) {
    if (F == ie8g) {
        std::memcpy(D, S, size_t(W));
        return;
    }
    for (int x = 0; x < W; ++x) D[3 * x] = D[3 * x + 1] = D[3 * x + 2] = S[x];
}
void RowGray16(const uint8_t* S, uint8_t* D, uint8_t*, int W, TIEPixelFormat F, uint8_t*,
               TIECMSProfiles&) {
    if (F == ie16g) {
        std::memcpy(D, S, size_t(W) * 2);
        return;
    }
    for (int x = 0; x < W; ++x) D[3 * x] = D[3 * x + 1] = D[3 * x + 2] = S[2 * x + 1];
}
void RowRGB48(const uint8_t* S, uint8_t* D, uint8_t*, int W, TIEPixelFormat F, uint8_t*,
              TIECMSProfiles&) {
    if (F == ie48RGB) {
        std::memcpy(D, S, size_t(W) * 6);
        return;
    }
    for (int x = 0; x < W; ++x) {
        D[3 * x] = S[6 * x + 5];
        D[3 * x + 1] = S[6 * x + 3];
        D[3 * x + 2] = S[6 * x + 1];
    }
}
void RowRGBA64(const uint8_t* S, uint8_t* D, uint8_t* A, int W, TIEPixelFormat, uint8_t*,
               TIECMSProfiles&) {
    for (int x = 0; x < W; ++x) {
        D[3 * x] = S[8 * x + 5];
        D[3 * x + 1] = S[8 * x + 3];
        D[3 * x + 2] = S[8 * x + 1];
        if (A) A[x] = S[8 * x + 7];
    }
}
void RowRGBA32(const uint8_t* S, uint8_t* D, uint8_t* A, int W, TIEPixelFormat, uint8_t*,
               TIECMSProfiles&) {
    for (int x = 0; x < W; ++x) {
        D[3 * x] = S[4 * x + 2];
        D[3 * x + 1] = S[4 * x + 1];
        D[3 * x + 2] = S[4 * x];
        if (A) A[x] = S[4 * x + 3];
    }
}
// Linear (scRGB) floats, red first, with the sRGB transfer; Premultiplied: the colours are
// divided by the alpha first (a pixel of alpha 0 or less is black).
template <int Channels, bool Premultiplied = false>
void RowFloat(const uint8_t* S, uint8_t* D, uint8_t* A, int W, TIEPixelFormat, uint8_t*,
              TIECMSProfiles&) {
    for (int x = 0; x < W; ++x) {
        float P[4] = {0, 0, 0, 1};
        std::memcpy(P, S + size_t(x) * Channels * 4, size_t(Channels) * 4);
        if (Premultiplied)
            for (int c = 0; c < 3; ++c) P[c] = P[3] > 0 ? P[c] / P[3] : 0;
        D[3 * x] = LinearToSRGB8(P[2]);
        D[3 * x + 1] = LinearToSRGB8(P[1]);
        D[3 * x + 2] = LinearToSRGB8(P[0]);
        if (A) A[x] = Clamp8(P[3]);
    }
}
void RowCMYK(const uint8_t* S, uint8_t* D, uint8_t*, int W, TIEPixelFormat F, uint8_t* Tmp,
             TIECMSProfiles& Profiles) {
    // The library's CMYK holds ink amounts; the picture stores them inverted.
    uint8_t* Out = F == ieCMYK ? D : Tmp;
    for (int64_t i = 0; i < int64_t(W) * 4; ++i) Out[i] = uint8_t(255 - S[i]);
    if (F != ieCMYK)
        IEGlobalSettings().ConvertColorFunction(Tmp, iecmsCMYK, D, iecmsBGR, W, &Profiles);
}
// CMYK with alpha (ink amounts, then alpha): the colours as RowCMYK, the alpha as it is.
void RowCMYKA40(const uint8_t* S, uint8_t* D, uint8_t* A, int W, TIEPixelFormat, uint8_t* Tmp,
                TIECMSProfiles& Profiles) {
    for (int x = 0; x < W; ++x) {
        for (int c = 0; c < 4; ++c) Tmp[4 * x + c] = uint8_t(255 - S[5 * x + c]);
        if (A) A[x] = S[5 * x + 4];
    }
    IEGlobalSettings().ConvertColorFunction(Tmp, iecmsCMYK, D, iecmsBGR, W, &Profiles);
}
// Premultiplied 16-bit RGBA: the colours are divided by the alpha (rounded, at most 65535),
// then the high bytes taken as for 64bppRGBA.
void RowPRGBA64(const uint8_t* S, uint8_t* D, uint8_t* A, int W, TIEPixelFormat, uint8_t*,
                TIECMSProfiles&) {
    for (int x = 0; x < W; ++x) {
        uint16_t P[4];
        std::memcpy(P, S + size_t(x) * 8, 8);
        const uint64_t a = P[3];
        for (int c = 0; c < 3; ++c) {
            const uint64_t Straight =
                a == 0 ? 0 : std::min<uint64_t>(65535, (P[c] * uint64_t(65535) + a / 2) / a);
            D[3 * x + 2 - c] = uint8_t(Straight >> 8);
        }
        if (A) A[x] = uint8_t(P[3] >> 8);
    }
}
void RowBlackWhite(const uint8_t* S, uint8_t* D, uint8_t*, int W, TIEPixelFormat, uint8_t*,
                   TIECMSProfiles&) {
    std::memcpy(D, S, size_t((W + 7) / 8));
}

// One layout the converter may deliver: its format (null: the source's own), bits per pixel,
// the row conversion, and which pictures it serves.
struct TLayout {
    const PKPixelFormatGUID* Guid;
    int BitsPerPixel;
    TRowFn Row;
    enum TUse : uint8_t { Colour, Alpha, Grey8, Grey16, RGB48, Cmyk, BlackWhite } Use;
    const PKPixelFormatGUID* OnlyFrom = nullptr;  // the source the layout is meant for

    bool Fits(TIEPixelFormat F, bool WithAlpha, const PKPixelFormatGUID& Source) const {
        if (OnlyFrom && !SameGuid(*OnlyFrom, Source)) return false;
        switch (Use) {
            case Alpha:
                return WithAlpha;
            case Colour:
                return F == ie24RGB && !WithAlpha;
            case Grey8:
                return F == ie8g || (F == ie24RGB && !WithAlpha);
            case Grey16:
                return F == ie16g || (F == ie24RGB && !WithAlpha);
            case RGB48:
                return F == ie48RGB || (F == ie24RGB && !WithAlpha);
            case Cmyk:
                return F == ieCMYK || (F == ie24RGB && !WithAlpha);
            case BlackWhite:
                return F == ie1g;
        }
        return false;
    }
};

const TLayout kLayouts[] = {
    {nullptr, 1, RowBlackWhite, TLayout::BlackWhite, &GUID_PKPixelFormatBlackWhite},
    {&GUID_PKPixelFormat32bppBGRA, 32, RowBGRA32, TLayout::Alpha},
    {nullptr, 32, RowPBGRA32, TLayout::Alpha, &GUID_PKPixelFormat32bppPBGRA},
    {&GUID_PKPixelFormat64bppRGBA, 64, RowRGBA64, TLayout::Alpha},
    {&GUID_PKPixelFormat128bppRGBAFloat, 128, RowFloat<4>, TLayout::Alpha},
    {nullptr, 8, RowGray8, TLayout::Grey8, &GUID_PKPixelFormat8bppGray},
    {nullptr, 16, RowGray16, TLayout::Grey16, &GUID_PKPixelFormat16bppGray},
    {nullptr, 48, RowRGB48, TLayout::RGB48, &GUID_PKPixelFormat48bppRGB},
    {nullptr, 32, RowCMYK, TLayout::Cmyk, &GUID_PKPixelFormat32bppCMYK},
    {&GUID_PKPixelFormat64bppRGBA, 64, RowRGBA64, TLayout::Alpha, &GUID_PKPixelFormat64bppRGBA},
    {&GUID_PKPixelFormat64bppRGBA, 64, RowRGBA64, TLayout::Colour, &GUID_PKPixelFormat64bppRGBA},
    // High dynamic range: floats, halves and signed fixed-point samples hold linear (scRGB)
    // values, which the library's converter brings to bytes with the sRGB transfer, clamped to
    // 0..1 (alpha linear). It serves only these targets from them.
    {&GUID_PKPixelFormat8bppGray, 8, RowGray8, TLayout::Colour, &GUID_PKPixelFormat16bppGrayHalf},
    {&GUID_PKPixelFormat8bppGray, 8, RowGray8, TLayout::Colour, &GUID_PKPixelFormat32bppGrayFloat},
    {&GUID_PKPixelFormat8bppGray, 8, RowGray8, TLayout::Colour,
     &GUID_PKPixelFormat16bppGrayFixedPoint},
    {&GUID_PKPixelFormat8bppGray, 8, RowGray8, TLayout::Colour,
     &GUID_PKPixelFormat32bppGrayFixedPoint},
    {&GUID_PKPixelFormat24bppRGB, 24, RowRGB24, TLayout::Colour, &GUID_PKPixelFormat48bppRGBHalf},
    {&GUID_PKPixelFormat24bppRGB, 24, RowRGB24, TLayout::Colour, &GUID_PKPixelFormat64bppRGBHalf},
    {&GUID_PKPixelFormat24bppRGB, 24, RowRGB24, TLayout::Colour, &GUID_PKPixelFormat96bppRGBFloat},
    {&GUID_PKPixelFormat24bppRGB, 24, RowRGB24, TLayout::Colour, &GUID_PKPixelFormat128bppRGBFloat},
    {&GUID_PKPixelFormat24bppRGB, 24, RowRGB24, TLayout::Colour,
     &GUID_PKPixelFormat48bppRGBFixedPoint},
    {&GUID_PKPixelFormat24bppRGB, 24, RowRGB24, TLayout::Colour,
     &GUID_PKPixelFormat64bppRGBFixedPoint},
    {&GUID_PKPixelFormat24bppRGB, 24, RowRGB24, TLayout::Colour,
     &GUID_PKPixelFormat96bppRGBFixedPoint},
    {&GUID_PKPixelFormat24bppRGB, 24, RowRGB24, TLayout::Colour,
     &GUID_PKPixelFormat128bppRGBFixedPoint},
    {&GUID_PKPixelFormat24bppRGB, 24, RowRGB24, TLayout::Colour, &GUID_PKPixelFormat32bppRGBE},
    {&GUID_PKPixelFormat32bppRGBA, 32, RowRGBA32, TLayout::Alpha, &GUID_PKPixelFormat64bppRGBAHalf},
    {&GUID_PKPixelFormat32bppRGBA, 32, RowRGBA32, TLayout::Alpha,
     &GUID_PKPixelFormat128bppRGBAFloat},
    {&GUID_PKPixelFormat32bppRGBA, 32, RowRGBA32, TLayout::Alpha,
     &GUID_PKPixelFormat64bppRGBAFixedPoint},
    {&GUID_PKPixelFormat32bppRGBA, 32, RowRGBA32, TLayout::Alpha,
     &GUID_PKPixelFormat128bppRGBAFixedPoint},
    // Formats the converter does not serve, in their own layout.
    {nullptr, 128, RowFloat<4, true>, TLayout::Alpha, &GUID_PKPixelFormat128bppPRGBAFloat},
    {nullptr, 64, RowPRGBA64, TLayout::Alpha, &GUID_PKPixelFormat64bppPRGBA},
    {nullptr, 40, RowCMYKA40, TLayout::Alpha, &GUID_PKPixelFormat40bppCMYKAlpha},
    {&GUID_PKPixelFormat24bppRGB, 24, RowRGB24, TLayout::Colour, &GUID_PKPixelFormat16bppRGB565},
    {&GUID_PKPixelFormat24bppRGB, 24, RowRGB24, TLayout::Colour, &GUID_PKPixelFormat16bppRGB555},
    {&GUID_PKPixelFormat24bppBGR, 24, RowBGR24, TLayout::Colour},
    {&GUID_PKPixelFormat24bppRGB, 24, RowRGB24, TLayout::Colour},
    {&GUID_PKPixelFormat16bppGray, 16, RowGray16, TLayout::Colour},
    {&GUID_PKPixelFormat64bppRGBA, 64, RowRGBA64, TLayout::Colour},
    {&GUID_PKPixelFormat128bppRGBFloat, 128, RowFloat<4>, TLayout::Colour},
    {&GUID_PKPixelFormat128bppRGBAFloat, 128, RowFloat<4>, TLayout::Colour},
};

// The EXIF orientation that turns a picture as the container's transformation does (0 to 7:
// bit 2 turns clockwise by 90 degrees first, bit 1 then flips left-right, bit 0 top-bottom).
int ExifOrientationOf(int ContainerOrientation) {
    static constexpr int kExif[8] = {1, 4, 2, 3, 6, 7, 5, 8};
    return kExif[ContainerOrientation & 7];
}

// The container is a TIFF directory with the version 444: its EXIF, GPS, XMP, ICC and text
// tags are read by the TIFF reader in parameters-only mode, offsets relative to the start of
// the file. A container the TIFF reader cannot follow leaves those fields as they were; the
// stream position is restored.
void ReadHDPMetadata(TIEStream& Stream, int64_t Base, TIOParams& Params) {
    bool Aborting = false;
    TProgressRec Quiet(Aborting);
    TTIFFReaderContext Reader;
    TTIFFReadOptions Options;
    Options.Preview = true;
    Options.TranslateBase = true;
    Options.IgnoreAlpha = true;
    TIEBitmap Unused;
    int Pages = 0;
    const int SavedIndex = Params.TIFF_ImageIndex;
    Params.TIFF_ImageIndex = Params.ImageIndex();
    Stream.Seek(Base, soBeginning);
    Reader.ReadStream(Unused, Stream, Pages, Params, Quiet, nullptr, Options);
    Params.TIFF_ImageIndex = SavedIndex;
    Params.EXIF_Bitmap.reset();
    Stream.Seek(Base, soBeginning);
}

// One HD Photo frame being read: the file in memory, the library's decoder and converter, and
// the picture's format and decoded size. Each step fails through IEFail and returns false.
// Not movable: the library's stream points at fCtx, which points at fMemory.
class THDPReader {
  public:
    THDPReader(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress)
        : fStream(Stream), fBitmap(Bitmap), fParams(Params), fProgress(Progress) {}
    THDPReader(const THDPReader&) = delete;
    THDPReader& operator=(const THDPReader&) = delete;

    bool ReadContainer();
    bool LoadFile();
    bool OpenDecoder();
    bool DescribePicture();
    bool FindConverter();
    bool DecodeRows();

  private:
    TIEStream& fStream;
    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;
    int64_t fBase = 0;
    THDPFrame fFrame;
    int fFrameCount = 0;

    std::vector<uint8_t> fFile;
    TIEMemoryStream fMemory{std::span<const uint8_t>()};
    TStreamContext fCtx;
    WMPStream fWS{};
    TDecodeOwner fDec;

    PKPixelFormatGUID fSource{};
    PKPixelInfo fPixelInfo{};
    TIEPixelFormat fFormat = ie24RGB;
    bool fWithAlpha = false;
    int fDecodedW = 0, fDecodedH = 0;
    TConverterOwner fConv;
    const TLayout* fLayout = nullptr;
};

bool THDPReader::ReadContainer() {
    fBase = fStream.Position();
    if (!ReadHDPContainer(fStream, fParams.ImageIndex(), fFrame, fFrameCount, fProgress,
                          KnownFormat))
        return false;
    if (fParams.GetMetaData) ReadHDPMetadata(fStream, fBase, fParams);
    return true;
}

// The decoder runs in a child process (see DecodeRows), which must not move the file's offset
// under the caller: it reads the file from memory. The file is the compressed picture, small
// beside the pixels it decodes to.
bool THDPReader::LoadFile() {
    fStream.Seek(fBase, soBeginning);
    const int64_t FileBytes = fStream.Size() - fBase;
    if (FileBytes <= 0) return IEFail(fProgress, "HD Photo: empty file");
    try {
        fFile.resize(size_t(FileBytes));
    } catch (const std::bad_alloc&) {
        return IEFail(fProgress, "HD Photo: cannot hold the file's ", FileBytes, " bytes");
    }
    if (fStream.Read(fFile.data(), fFile.size()) != fFile.size())
        return IEFail(fProgress, "HD Photo: cannot read the file's ", FileBytes, " bytes");
    fMemory = TIEMemoryStream{std::span<const uint8_t>(fFile)};
    return true;
}

// The library's decoder over the file in memory, at the frame asked for.
bool THDPReader::OpenDecoder() {
    fCtx.Stream = &fMemory;
    fCtx.Base = 0;
    fWS = MakeStream(fCtx);
    if (Failed(PKImageDecode_Create_WMP(&fDec.P)) || !fDec.P)
        return IEFail(fProgress, "HD Photo: the library cannot make a decoder");
    ERR Err = fDec.P->Initialize(fDec.P, &fWS);
    Rethrow(fCtx);
    if (Failed(Err)) return IEFail(fProgress, "HD Photo: container not readable (error ", Err, ")");
    if (fParams.ImageIndex() > 0) {
        Err = fDec.P->SelectFrame(fDec.P, uint32_t(fParams.ImageIndex()));
        Rethrow(fCtx);
        if (Failed(Err))
            return IEFail(fProgress, "HD Photo: frame ", fParams.ImageIndex(), " (error ", Err,
                          ")");
    }
    return true;
}

// The source's pixel format, the picture's format and size, and the parameters.
bool THDPReader::DescribePicture() {
    I32 W = 0, H = 0;
    Float ResX = 0, ResY = 0;
    fDec.P->GetPixelFormat(fDec.P, &fSource);
    fDec.P->GetSize(fDec.P, &W, &H);
    fDec.P->GetResolution(fDec.P, &ResX, &ResY);
    if (!IECheckImageSize(fProgress, W, H)) return false;
    PKPixelInfo& PI = fPixelInfo;
    std::memset(&PI, 0, sizeof PI);
    PI.pGUIDPixFmt = &fSource;
    if (Failed(PixelFormatLookup(&PI, LOOKUP_FORWARD)))
        return IEFail(fProgress, "HD Photo: unknown pixel format");
    const bool SourceAlpha = (PI.grBit & PK_pixfmtHasAlpha) != 0;

    fFormat = ie24RGB;
    if (SameGuid(fSource, GUID_PKPixelFormatBlackWhite)) {
        fFormat = ie1g;
    } else if (fParams.NativePixelFormat && !SourceAlpha) {
        if (SameGuid(fSource, GUID_PKPixelFormat8bppGray)) fFormat = ie8g;
        if (SameGuid(fSource, GUID_PKPixelFormat16bppGray)) fFormat = ie16g;
        if (SameGuid(fSource, GUID_PKPixelFormat48bppRGB)) fFormat = ie48RGB;
        if (SameGuid(fSource, GUID_PKPixelFormat32bppCMYK)) fFormat = ieCMYK;
    }
    fWithAlpha = SourceAlpha && fFormat == ie24RGB;
    // The container's transformation (turn, then flips) is applied after decoding; the
    // library cannot turn a picture band by band. A turn swaps the sides.
    fDecodedW = int(fFrame.Width), fDecodedH = int(fFrame.Height);
    if (fParams.GetThumbnail) {
        // The thumbnail is the stream's own lowest resolution level, which every JPEG XR
        // stream holds: 1/16 of each side, rounded up, decoded without the finer bands.
        fDecodedW = (fDecodedW + 15) / 16;
        fDecodedH = (fDecodedH + 15) / 16;
    }
    W = fDecodedW;
    H = fDecodedH;
    if (fFrame.Orientation >= 4) std::swap(W, H);
    fParams.ImageCount = fFrameCount;
    fParams.SamplesPerPixel = int(PI.uSamplePerPixel);
    fParams.BitsPerSample = int(PI.uBitsPerSample);
    fParams.OriginalWidth = fFrame.Width > INT32_MAX ? INT32_MAX : int(fFrame.Width);
    fParams.OriginalHeight = fFrame.Height > INT32_MAX ? INT32_MAX : int(fFrame.Height);
    fParams.Width = W;
    fParams.Height = H;
    if (ResX >= 1 && ResX < 1e6f) fParams.SetDpiX(int(ResX));
    if (ResY >= 1 && ResY < 1e6f) fParams.SetDpiY(int(ResY));
    // The picture, and the rows the child decodes into shared memory in the source's format
    // (which may be wider than the picture's).
    const int64_t SourceBits = std::max<int64_t>(PI.cbitUnit, 8);
    const auto RowBytes = IERowBytes(fDecodedW, SourceBits, 4);
    const auto Decoded = RowBytes ? IESafeMul(*RowBytes, fDecodedH) : std::nullopt;
    return IECheckLoadBudget(fProgress, {fDecodedW, fDecodedH, IEPictureBits(fFormat, fWithAlpha),
                                         Decoded.value_or(INT64_MAX / 2)});
}

// The library's converter serves only some pairs of formats: the first layout it delivers
// from this source is taken, and brought into the picture's format by the layout's row
// function.
bool THDPReader::FindConverter() {
    fDec.P->WMP.wmiSCP.uAlphaMode = fWithAlpha ? 2 : 0;
    fDec.P->WMP.fOrientationFromContainer = FALSE;
    fDec.P->WMP.wmiI.oOrientation = O_NONE;
    fDec.P->WMP.wmiI.cThumbnailWidth = size_t(fDecodedW);
    fDec.P->WMP.wmiI.cThumbnailHeight = size_t(fDecodedH);
    fDec.P->WMP.wmiI_Alpha.cThumbnailWidth = size_t(fDecodedW);
    fDec.P->WMP.wmiI_Alpha.cThumbnailHeight = size_t(fDecodedH);
    // Layouts made for this source come first, so the common cases need one converter.
    std::vector<const TLayout*> Order;
    for (const TLayout& L : kLayouts)
        if (L.OnlyFrom && L.Fits(fFormat, fWithAlpha, fSource)) Order.push_back(&L);
    for (const TLayout& L : kLayouts)
        if (!L.OnlyFrom && L.Fits(fFormat, fWithAlpha, fSource)) Order.push_back(&L);
    for (const TLayout* P : Order) {
        const TLayout& L = *P;
        fConv.Reset();
        if (Failed(PKCodecFactory_CreateFormatConverter(&fConv.P)) || !fConv.P)
            return IEFail(fProgress, "HD Photo: the library cannot make a format converter");
        const ERR Err =
            fConv.P->Initialize(fConv.P, fDec.P, nullptr, L.Guid == nullptr ? fSource : *L.Guid);
        Rethrow(fCtx);
        if (!Failed(Err)) {
            fLayout = &L;
            return true;
        }
    }
    return IEFail(fProgress, "HD Photo: pixel format ", int(fFrame.PixelFormat[15]),
                  " cannot be converted");
}

// The rows, decoded in a child process, brought into the picture's format and turned as the
// container says.
bool THDPReader::DecodeRows() {
    const int W = fDecodedW, H = fDecodedH;
    if (!fBitmap.Allocate(W, H, fFormat))
        return IEFail(fProgress, "HD Photo: cannot allocate ", fParams.Width, " x ", fParams.Height,
                      " pixels");
    fBitmap.RemoveAlphaChannel(false);
    TIEBitmap* Alpha = fWithAlpha ? fBitmap.GetAlphaChannel() : nullptr;
    // The converter decodes into the buffer in the source's format and converts in place, so
    // a row holds the wider of the two.
    const int64_t Bits = std::max<int64_t>(fLayout->BitsPerPixel, fPixelInfo.cbitUnit);
    const int64_t Stride = ((int64_t(W) * Bits + 7) / 8 + 3) & ~int64_t(3);
    // jxrlib faults on some damaged streams instead of reporting an error: the rows are
    // decoded in a child process into shared memory, and converted here.
    TIESharedMemory Rows(size_t(Stride) * size_t(H) + 64);
    if (!Rows.Ok())
        return IEFail(fProgress, "HD Photo: cannot map ", Stride, " x ", H, " bytes for decoding");
    fProgress.Begin(H);
    const bool RowsDecoded = IERunIsolated("HD Photo", fProgress, H, [&](TIEIsolatedState& State) {
        for (int Y = 0; Y < H; Y += kBandRows) {
            const int N = std::min(kBandRows, H - Y);
            const PKRect Rect = {0, Y, W, N};
            const ERR E = fConv.P->Copy(fConv.P, &Rect, Rows.Data() + size_t(Y) * size_t(Stride),
                                        uint32_t(Stride));
            Rethrow(fCtx);
            if (Failed(E))
                return detail::IEJoin("data of rows ", Y, " to ", Y + N, " (error ", E, ")");
            for (int r = 0; r < N; ++r) State.Step();
        }
        return std::string();
    });
    if (!RowsDecoded) return false;
    std::vector<uint8_t> Tmp(size_t(W) * 4);
    TIECMSProfiles Profiles = fParams.CMSProfiles();
    for (int Y = 0; Y < H; ++Y) {
        const uint8_t* Src = Rows.Data() + size_t(Y) * size_t(Stride);
        fLayout->Row(Src, fBitmap.GetScanLine(Y), Alpha ? Alpha->GetScanLine(Y) : nullptr, W,
                     fFormat, Tmp.data(), Profiles);
    }
    if (!IEApplyOrientation(fBitmap, ExifOrientationOf(fFrame.Orientation)))
        return IEFail(fProgress, "HD Photo: cannot allocate the turned picture");
    if (TIEBitmap* A = fBitmap.GetAlphaChannelOpt()) A->SyncFull();
    return true;
}

}  // namespace

int HDPQuantizer(double Quality, bool Lossless) {
    if (Lossless || !(Quality < 1.0)) return 1;
    const double Q = std::clamp(Quality, 0.0, 1.0);
    return std::max(2, 1 + int(std::lround((1.0 - Q) * 160)));
}

bool IEReadHDP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               bool HeaderOnly) {
    THDPReader reader(Stream, Bitmap, Params, Progress);
    if (!reader.ReadContainer() || !reader.LoadFile() || !reader.OpenDecoder() ||
        !reader.DescribePicture())
        return false;
    if (HeaderOnly) return true;
    return reader.FindConverter() && reader.DecodeRows();
}

namespace {

// The picture as the encoder takes it: 1-, 8- or 16-bit grey, 24- or 48-bit colour and CMYK
// as they are, anything else (and a picture with a not fully opaque alpha channel) as 24-bit
// colour. Alpha is null when there is none or it is fully opaque.
struct THDPSource {
    const TIEBitmap* Pic = nullptr;
    const TIEBitmap* Alpha = nullptr;
    TIEPixelFormat Format = ienull;
    TIEBitmap Converted;
};

bool PrepareHDPSource(TIEBitmap& Bitmap, THDPSource& S, TProgressRec& Progress) {
    S.Pic = &Bitmap;
    S.Alpha = Bitmap.HasAlphaChannel() ? Bitmap.GetAlphaChannelOpt() : nullptr;
    if (S.Alpha && S.Alpha->Full()) S.Alpha = nullptr;
    S.Format = Bitmap.PixelFormat();
    const TIEPixelFormat F = S.Format;
    if (S.Alpha ||
        (F != ie1g && F != ie8g && F != ie16g && F != ie24RGB && F != ie48RGB && F != ieCMYK)) {
        S.Converted.AssignImage(Bitmap);
        S.Converted.SetPixelFormat(ie24RGB);
        if (S.Converted.PixelFormat() != ie24RGB)
            return IEFail(Progress, "HD Photo: cannot convert the picture to ie24RGB");
        S.Pic = &S.Converted;
        S.Format = ie24RGB;
    }
    return true;
}

// The library's pixel format for the source, and the colour format it codes internally.
void HDPPixelLayout(const THDPSource& S, PKPixelFormatGUID& Guid, COLORFORMAT& Internal) {
    Internal = YUV_444;
    switch (S.Format) {
        case ie1g:
            Guid = GUID_PKPixelFormatBlackWhite;
            Internal = Y_ONLY;
            break;
        case ie8g:
            Guid = GUID_PKPixelFormat8bppGray;
            Internal = Y_ONLY;
            break;
        case ie16g:
            Guid = GUID_PKPixelFormat16bppGray;
            Internal = Y_ONLY;
            break;
        case ie48RGB:
            Guid = GUID_PKPixelFormat48bppRGB;
            break;
        case ieCMYK:
            Guid = GUID_PKPixelFormat32bppCMYK;
            Internal = CMYK;
            break;
        default:
            Guid = S.Alpha ? GUID_PKPixelFormat32bppBGRA : GUID_PKPixelFormat24bppBGR;
            break;
    }
}

CWMIStrCodecParam HDPCodecParameters(const TIOParams& Params, COLORFORMAT Internal, bool Alpha) {
    CWMIStrCodecParam SCP;
    std::memset(&SCP, 0, sizeof SCP);
    const int QP = HDPQuantizer(Params.HDP_ImageQuality, Params.HDP_Lossless);
    SCP.bVerbose = FALSE;
    SCP.cfColorFormat = Internal;
    SCP.bdBitDepth = BD_LONG;
    SCP.bfBitstreamFormat = FREQUENCY;
    SCP.bProgressiveMode = TRUE;
    SCP.olOverlap = QP == 1 ? OL_NONE : OL_ONE;
    SCP.cNumOfSliceMinus1H = 0;
    SCP.cNumOfSliceMinus1V = 0;
    SCP.sbSubband = SB_ALL;
    SCP.uAlphaMode = Alpha ? 2 : 0;
    SCP.uiDefaultQPIndex = uint8_t(QP);
    SCP.uiDefaultQPIndexAlpha = uint8_t(QP);
    SCP.bBlackWhite = FALSE;
    return SCP;
}

// The bytes of one row as the encoder takes them: BGRA with alpha, CMYK inverted, anything
// else as the picture stores it.
int64_t HDPStride(const THDPSource& S, int Width) {
    const int Bits = int(kPixelFormatBits[S.Format]);
    if (S.Format == ie1g) return (int64_t(Width) + 7) / 8;
    return int64_t(Width) * (S.Alpha ? 4 : Bits / 8);
}

void FillHDPRow(const THDPSource& S, int Y, int Width, int64_t Stride, uint8_t* Dst) {
    const uint8_t* Line = S.Pic->GetScanLine(Y);
    if (S.Alpha) {
        const uint8_t* A = S.Alpha->GetScanLine(Y);
        for (int x = 0; x < Width; ++x) {
            std::memcpy(Dst + 4 * x, Line + 3 * x, 3);
            Dst[4 * x + 3] = A[x];
        }
    } else if (S.Format == ieCMYK) {
        for (int64_t i = 0; i < Stride; ++i) Dst[i] = uint8_t(255 - Line[i]);
    } else {
        std::memcpy(Dst, Line, size_t(Stride));
    }
}

}  // namespace

bool IEWriteHDP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    if (Bitmap.IsEmpty()) return IEFail(Progress, "HD Photo: empty picture");
    const int W = Bitmap.Width(), H = Bitmap.Height();
    THDPSource Source;
    if (!PrepareHDPSource(Bitmap, Source, Progress)) return false;
    PKPixelFormatGUID Guid = GUID_PKPixelFormat24bppBGR;
    COLORFORMAT Internal = YUV_444;
    HDPPixelLayout(Source, Guid, Internal);
    const bool Alpha = Source.Alpha != nullptr;

    // The file is coded into memory: the EXIF block of the parameters is merged into it with
    // the tag editor, and the merged file is written to Stream once, so nothing of the file
    // as the library wrote it remains behind.
    TIEMemoryStream Coded;
    TStreamContext Ctx, AlphaCtx;
    Ctx.Stream = &Coded;
    Ctx.Base = 0;
    WMPStream WS = MakeStream(Ctx);
    // The alpha plane is coded apart and gathered in memory until the end.
    TIEMemoryStream AlphaTemp;
    AlphaCtx.Stream = &AlphaTemp;
    WMPStream AlphaWS = MakeStream(AlphaCtx);
    CWMIStrCodecParam SCP = HDPCodecParameters(Params, Internal, Alpha);

    TEncodeOwner Enc;
    if (Failed(PKImageEncode_Create_WMP(&Enc.P)) || !Enc.P)
        return IEFail(Progress, "HD Photo: the library cannot make an encoder");
    ERR Err = Enc.P->Initialize(Enc.P, &WS, &SCP, sizeof SCP);
    if (!Failed(Err)) Err = Enc.P->SetPixelFormat(Enc.P, Guid);
    if (!Failed(Err)) Err = Enc.P->SetSize(Enc.P, W, H);
    if (!Failed(Err))
        Err = Enc.P->SetResolution(Enc.P, Float(std::max(1, Params.DpiX())),
                                   Float(std::max(1, Params.DpiY())));
    if (!Failed(Err)) Err = Enc.P->WritePixelsBandedBegin(Enc.P, Alpha ? &AlphaWS : nullptr);
    Rethrow(Ctx);
    if (Failed(Err)) return IEFail(Progress, "HD Photo: encoder set-up (error ", Err, ")");

    const int64_t Stride = HDPStride(Source, W);
    std::vector<uint8_t> Band(size_t(Stride) * kBandRows + 64);
    Progress.Begin(H);
    for (int Y = 0; Y < H && !Progress.Aborting; Y += kBandRows) {
        const int N = std::min(kBandRows, H - Y);
        for (int r = 0; r < N; ++r) {
            FillHDPRow(Source, Y + r, W, Stride, Band.data() + size_t(r) * size_t(Stride));
            Progress.Step();
        }
        if (Progress.Aborting) break;
        Err = Enc.P->WritePixelsBanded(Enc.P, uint32_t(N), Band.data(), uint32_t(Stride),
                                       Y + N >= H ? TRUE : FALSE);
        Rethrow(Ctx);
        Rethrow(AlphaCtx);
        if (Failed(Err))
            return IEFail(Progress, "HD Photo: encoding rows ", Y, " (error ", Err, ")");
    }
    if (Progress.Aborting) return false;
    Err = Enc.P->WritePixelsBandedEnd(Enc.P);
    Rethrow(Ctx);
    Rethrow(AlphaCtx);
    if (Failed(Err)) return IEFail(Progress, "HD Photo: encoder end (error ", Err, ")");
    Enc.P->Release(&Enc.P);
    Enc.P = nullptr;
    Rethrow(Ctx);

    std::vector<uint8_t> File = std::move(Coded.Data());
    const std::vector<uint8_t> Block = BuildEXIFBlock(Params, false);
    std::string Why;
    if (!Block.empty() && !MergeHDPExif(File, Block, Why))
        return IEFail(Progress, "HD Photo: merging the EXIF tags: ", Why);
    Stream.WriteBuffer(File);
    return true;
}

bool IEReadHDPEntry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                    TIEReadExtra& Extra) {
    return IEReadHDP(Stream, Bitmap, Params, Progress, Extra.Preview);
}

}  // namespace tessaly
