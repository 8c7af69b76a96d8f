#include "codecs/bmp/bmp_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "codecs/bmp/bmp_format.h"
#include "codecs/bmp/bmp_rle.h"
#include "image/global_settings.h"
#include "image/pixel_convert.h"
#include "image/quantizer.h"
#include "io/byte_reader.h"

namespace tessaly {
namespace {

using namespace bmp;

// RLE data can describe far more pixels than it has bytes (runs of 255, end-of-line and
// delta codes); this bounds the picture a compressed block may declare, per byte.
constexpr int64_t kRLEMaxPixelsPerByte = 4096;

// One colour channel described by a bit mask: the masked bits are shifted down and scaled
// to 0..255, so a 5-bit 31 and an 8-bit 255 are both white.
struct TMaskChannel {
    uint32_t Mask = 0;
    int Shift = 0;
    uint64_t Max = 0;

    explicit TMaskChannel(uint32_t M) : Mask(M) {
        if (M != 0) {
            Shift = std::countr_zero(M);
            Max = M >> Shift;
        }
    }
    uint8_t Get(uint32_t v, uint8_t Absent) const {
        if (Mask == 0) return Absent;
        return uint8_t(uint64_t((v & Mask) >> Shift) * 255 / Max);
    }
};

// Pixels per metre to dots per inch, rounded to the nearest (halves to even); 0 gives the
// global default.
int DpiFromPelsPerMeter(int32_t Ppm, int Default) {
    const int dpi = int(std::nearbyint(double(Ppm) / 100.0 * 2.54));
    return dpi == 0 ? Default : dpi;
}

// How a 1-bit file's two colours map onto the picture.
enum class TOneBitMode { Straight, Inverted, Colour };

// One bitmap being read: the headers as they were found, the palette, where the pixel data
// lies and how its rows turn into the picture. Each step fails through IEFail and returns
// false, in the order the file is laid out.
class TBMPReader {
  public:
    TBMPReader(TIEStream& Stream, TIEBitmap& Bitmap, int64_t DeclaredSize, TIOParams& Params,
               TProgressRec& Progress, bool NoFileHeader, TIERowSink* Sink)
        : fStream(Stream),
          fBitmap(Bitmap),
          fParams(Params),
          fProgress(Progress),
          fDeclaredSize(DeclaredSize),
          fNoFileHeader(NoFileHeader || Params.IsResource),
          fStart(Stream.Position()),
          // The headers, masks and palette are parsed through a cursor over the file from its
          // start, so that data ending early fails with what was being read, where, and the
          // file's size.
          R(Stream, fStart),
          fSink(Sink) {}

    bool ReadFileHeader();
    bool ReadInfoHeader();
    bool DescribePicture();
    bool CheckSupported() const;
    bool LocatePixelData();
    bool AllocatePicture(std::unique_ptr<TIEMask>* AlphaMask, bool IgnoreAlpha);
    bool ReadRLE();
    bool ReadRows(std::unique_ptr<TIEMask>* AlphaMask);
    bool StreamRows();
    bool Streamed() const { return fStreamed; }
    bool IsRLE() const {
        return fInfo.Compression == kCompressRLE8 || fInfo.Compression == kCompressRLE4;
    }
    int Height() const { return fHeight; }

  private:
    bool ReadCoreHeader();
    bool ReadVersionedHeader();
    bool ReadSeparateMasks();
    bool ReadPalette(int Count, int EntryBytes);
    void SetLayoutMasks();
    TOneBitMode OneBitModeOfPalette() const;
    void PutIndex(uint8_t* Dst, int X, uint8_t Index) const;
    void PutMasked(uint8_t* Dst, int Y, int X, uint32_t Value);
    // One stored row into picture row Y at Dst.
    void ConvertRow(const uint8_t* Row, int Y, uint8_t* Dst);
    int DestRow(int FileRow) const { return fTopDown ? FileRow : fHeight - 1 - FileRow; }

    TIEStream& fStream;
    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;
    int64_t fDeclaredSize;
    const bool fNoFileHeader;
    const int64_t fStart;
    TIEByteReader R;
    TIERowSink* fSink;
    bool fStreamed = false;

    TBitmapFileHeader fFileHeader;
    uint32_t fHeaderSize = 0;
    TBitmapInfoHeader fInfo;
    std::vector<TRGB> fPalette;
    int fMaskBytes = 0;  // bytes of masks that follow the header (12 or 16)

    bool fTopDown = false;
    int fWidth = 0, fHeight = 0, fBits = 0;
    int64_t fDataBytes = 0, fRowBytes = 0;

    bool fGrey16 = false;
    TMaskChannel fRed{0}, fGreen{0}, fBlue{0}, fAlpha{0};
    TOneBitMode fOneBit = TOneBitMode::Colour;
    TIEPixelFormat fFormat = ie24RGB;
    std::array<TRGB, 256> fLut;
    std::unique_ptr<TIEMask> fMask;
    bool fAllZero = true, fAllFull = true;
};

bool TBMPReader::ReadFileHeader() {
    TBitmapFileHeader& fh = fFileHeader;
    if (fNoFileHeader) {
        fh.Signature = kSignature;
        fh.FileSize = uint32_t(std::min<int64_t>(fStream.Size() - fStart, UINT32_MAX));
    } else {
        uint8_t b[kFileHeaderSize];
        if (!R.Read(b, sizeof b)) return IEFailShort(fProgress, "BMP", R, "file header");
        fh.Decode(b);
    }
    if (fDeclaredSize == 0) fDeclaredSize = fh.FileSize;
    if (fh.Signature != kSignature)
        return IEFail(fProgress, "BMP: signature 0x", std::hex, fh.Signature, " is not \"BM\"");
    return true;
}

// The info header of whichever version, with the masks and the palette that follow it.
bool TBMPReader::ReadInfoHeader() {
    const int64_t infoAt = R.Position();
    fHeaderSize = R.U32LE();
    if (!R.Ok()) return IEFailShort(fProgress, "BMP", R, "info header");
    R.Seek(infoAt);
    fParams.FreeColorMap();
    return fHeaderSize == kCoreHeaderSize ? ReadCoreHeader() : ReadVersionedHeader();
}

bool TBMPReader::ReadCoreHeader() {
    uint8_t hb[kCoreHeaderSize];
    if (!R.Read(hb, kCoreHeaderSize)) return IEFailShort(fProgress, "BMP", R, "core header");
    fInfo.DecodeCore(hb);
    fParams.BMP_Version = ioBMP_BMOS2V1;
    if (fInfo.BitCount <= 8) return ReadPalette(1 << fInfo.BitCount, 3);
    return true;
}

bool TBMPReader::ReadVersionedHeader() {
    const uint32_t headerSize = fHeaderSize;
    if (headerSize < 16)
        return IEFail(fProgress, "BMP: info header size ", headerSize, " is too small");
    uint8_t hb[kV5HeaderSize] = {};
    const uint32_t take = headerSize == kV4HeaderSize || headerSize == kV5HeaderSize
                              ? headerSize
                              : std::min<uint32_t>(headerSize, kOS2V2HeaderSize);
    if (!R.Read(hb, take) || !R.Skip(int64_t(headerSize - take)))
        return IEFailShort(fProgress, "BMP", R, "info header of ", headerSize, " bytes");
    // Headers of 52 bytes and more (except the OS/2 2.x one) carry the masks themselves;
    // the 40-byte header is followed by them.
    const bool masksInHeader = headerSize >= 52 && headerSize != kOS2V2HeaderSize;
    fInfo.DecodeInfo(hb, masksInHeader ? std::min<uint32_t>(take, 56) : 40);
    switch (headerSize) {
        case kInfoHeaderSize:
            fParams.BMP_Version = ioBMP_BM3;
            break;
        case kOS2V2HeaderSize:
            fParams.BMP_Version = ioBMP_BMOS2V2;
            break;
        case kV4HeaderSize:
            fParams.BMP_Version = ioBMP_V4;
            break;
        case kV5HeaderSize:
            fParams.BMP_Version = ioBMP_V5;
            break;
        default:
            fParams.BMP_Version = ioBMP_BM;
            break;
    }
    if (fInfo.Compression == kCompressBitFields && !masksInHeader && !ReadSeparateMasks())
        return false;
    uint32_t count = fInfo.ClrUsed > 256 ? 0 : fInfo.ClrUsed;
    if (count == 0 && fInfo.BitCount <= 8) count = 1u << fInfo.BitCount;
    if (count >= 1 && fInfo.BitCount <= 8) return ReadPalette(int(count), 4);
    return true;
}

// Three masks after a 40-byte header; a fourth (alpha) only when the pixel offset leaves room
// for it, so a file with the usual three is not read one mask too far.
bool TBMPReader::ReadSeparateMasks() {
    fMaskBytes = 12;
    if (fInfo.BitCount == 32 && fFileHeader.PixelOffset >= kFileHeaderSize + fHeaderSize + 16)
        fMaskBytes = 16;
    fInfo.RedMask = R.U32LE();
    fInfo.GreenMask = R.U32LE();
    fInfo.BlueMask = R.U32LE();
    if (fMaskBytes == 16) fInfo.AlphaMask = R.U32LE();
    if (!R.Ok()) return IEFailShort(fProgress, "BMP", R, fMaskBytes / 4, " colour masks");
    return true;
}

// Count entries of EntryBytes each (3 in the core header's files, 4 in the others), blue
// first.
bool TBMPReader::ReadPalette(int Count, int EntryBytes) {
    uint8_t pal[256 * 4];
    if (!R.Read(pal, int64_t(Count) * EntryBytes))
        return IEFailShort(fProgress, "BMP", R, "palette of ", Count, " entries");
    for (int i = 0; i < Count; ++i) {
        const uint8_t* e = pal + EntryBytes * i;
        fPalette.push_back(TRGB{e[0], e[1], e[2]});
    }
    return true;
}

// Size, resolution and depth into the parameters.
bool TBMPReader::DescribePicture() {
    fTopDown = fInfo.Height < 0;
    const int64_t width = fInfo.Width;
    const int64_t height = fTopDown ? -int64_t(fInfo.Height) : int64_t(fInfo.Height);
    fBits = fInfo.BitCount;
    if (width <= 0 || height <= 0)
        return IEFail(fProgress, "BMP: picture size ", width, " x ", height, " is not valid");
    // Held as bilevel, palette or RGB with alpha; with a sink, the path is chosen (and the
    // budget checked) once the pixel data are located.
    const int64_t heldBits = fBits <= 1 ? 1 : fBits <= 8 ? 8 : 32;
    if (!(fSink ? IECheckImageSize(fProgress, width, height)
                : IECheckLoadBudget(fProgress, {width, height, heldBits})))
        return false;
    fWidth = int(width), fHeight = int(height);
    fParams.Width = fParams.OriginalWidth = fWidth;
    fParams.Height = fParams.OriginalHeight = fHeight;
    const TIEGlobalSettings& gs = IEGlobalSettings();
    fParams.SetDpiX(DpiFromPelsPerMeter(fInfo.XPelsPerMeter, gs.DefaultDPIX));
    fParams.SetDpiY(DpiFromPelsPerMeter(fInfo.YPelsPerMeter, gs.DefaultDPIY));
    switch (fBits) {
        case 1:
            fParams.BitsPerSample = 1, fParams.SamplesPerPixel = 1;
            break;
        case 4:
            fParams.BitsPerSample = 4, fParams.SamplesPerPixel = 1;
            break;
        case 8:
            fParams.BitsPerSample = 8, fParams.SamplesPerPixel = 1;
            break;
        case 16:
            fParams.BitsPerSample = 5, fParams.SamplesPerPixel = 3;
            break;
        case 24:
            fParams.BitsPerSample = 8, fParams.SamplesPerPixel = 3;
            break;
        case 32:
            fParams.BitsPerSample = 8, fParams.SamplesPerPixel = 4;
            break;
        default:
            break;
    }
    fParams.ColorMap = fPalette;
    fParams.ColorMapCount = int(fPalette.size());
    fParams.ImageCount = 1;
    fParams.BMP_Compression =
        (fInfo.Compression == kCompressRLE8 || fInfo.Compression == kCompressRLE4)
            ? ioBMP_RLE
            : ioBMP_UNCOMPRESSED;
    return true;
}

// Depths and compressions this reader decodes; anything else fails rather than loading a
// blank picture.
bool TBMPReader::CheckSupported() const {
    const int bits = fBits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return IEFail(fProgress, "BMP: ", bits, " bits per pixel are not supported");
    const uint32_t comp = fInfo.Compression;
    const bool compOk = comp == kCompressNone || (comp == kCompressRLE8 && bits == 8) ||
                        (comp == kCompressRLE4 && bits == 4) ||
                        (comp == kCompressBitFields && (bits == 16 || bits == 32));
    if (!compOk)
        return IEFail(fProgress, "BMP: compression ", comp, " at ", bits,
                      " bits per pixel is not supported");
    return true;
}

// The pixel data's position and the bytes that belong to it.
bool TBMPReader::LocatePixelData() {
    const uint32_t pixelOffset = fFileHeader.PixelOffset;
    // An offset that points back into the headers (or leaves no room for a palette the
    // depth needs) would read header bytes as pixels.
    const int64_t headersEnd = kFileHeaderSize * !fNoFileHeader + int64_t(fHeaderSize) + fMaskBytes;
    if (pixelOffset != 0 &&
        int64_t(pixelOffset) <
            headersEnd + (fBits <= 8 ? (fHeaderSize == kCoreHeaderSize ? 3 : 4) : 0))
        return IEFail(fProgress, "BMP: pixel data offset ", pixelOffset,
                      " lies inside the headers (", headersEnd, " bytes)");
    if (pixelOffset != 0 && !R.Seek(int64_t(pixelOffset)))
        return IEFail(fProgress, "BMP: pixel data offset ", pixelOffset,
                      " lies beyond the end of the file (", fStream.Size() - fStart, " bytes)");
    fDataBytes = R.Remaining();
    if (fDeclaredSize > 0) {
        const int64_t declared = fDeclaredSize - R.Position();
        if (declared > 0) fDataBytes = std::min(fDataBytes, declared);
    }

    // Stored rows are padded to four bytes; the last row may lack its padding, everything
    // before it must be there.
    const int64_t width = fWidth, height = fHeight;
    const std::optional<int64_t> paddedRow = IERowBytes(width, fBits, 4);
    const std::optional<int64_t> lastRow = IERowBytes(width, fBits);
    const std::optional<int64_t> rowsBefore =
        paddedRow ? IESafeMul(*paddedRow, height - 1) : std::nullopt;
    const std::optional<int64_t> need =
        rowsBefore && lastRow ? IESafeAdd(*rowsBefore, *lastRow) : std::nullopt;
    if (!need)
        return IEFail(fProgress, "BMP: rows of ", width, " pixels at ", fBits,
                      " bits overflow 64 bits");
    fRowBytes = *paddedRow;
    if (IsRLE())
        return IECheckDataRatio(fProgress, width * height, fDataBytes, kRLEMaxPixelsPerByte);
    if (fDataBytes < *need)
        return IEFail(fProgress, "BMP: pixel data cut short: ", *need, " bytes needed, ",
                      fDataBytes, " present");
    return true;
}

// Masks of the 16- and 32-bit layouts without bit fields.
void TBMPReader::SetLayoutMasks() {
    TBitmapInfoHeader& ih = fInfo;
    if (ih.Compression != kCompressBitFields) {
        if (fBits == 16) {
            ih.RedMask = 0x7C00, ih.GreenMask = 0x03E0, ih.BlueMask = 0x001F, ih.AlphaMask = 0;
        } else if (fBits == 32) {
            ih.RedMask = 0x00FF0000, ih.GreenMask = 0x0000FF00, ih.BlueMask = 0x000000FF;
            ih.AlphaMask = 0xFF000000;
        }
    }
    fGrey16 = fBits == 16 &&
              (ih.RedMask == 0xFFFFFFFF || ih.GreenMask == 0xFFFFFFFF || ih.BlueMask == 0xFFFFFFFF);
    fRed = TMaskChannel(ih.RedMask);
    fGreen = TMaskChannel(ih.GreenMask);
    fBlue = TMaskChannel(ih.BlueMask);
    fAlpha = TMaskChannel(ih.AlphaMask);
}

// 1-bit files with a black and white palette stay 1-bit; other colour pairs keep their
// colours.
TOneBitMode TBMPReader::OneBitModeOfPalette() const {
    if (fBits != 1 || fPalette.size() != 2) return TOneBitMode::Colour;
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    if (fPalette[0] == black && fPalette[1] == white) return TOneBitMode::Straight;
    if (fPalette[0] == white && fPalette[1] == black) return TOneBitMode::Inverted;
    return TOneBitMode::Colour;
}

// The picture in the format its depth and palette call for, and the alpha mask when the
// pixels can carry one.
bool TBMPReader::AllocatePicture(std::unique_ptr<TIEMask>* AlphaMask, bool IgnoreAlpha) {
    SetLayoutMasks();
    fOneBit = OneBitModeOfPalette();
    const int bits = fBits, w = fWidth, h = fHeight;
    const bool native = fParams.NativePixelFormat;
    const bool indexed = bits == 4 || bits == 8 || (bits == 1 && fOneBit == TOneBitMode::Colour);
    fFormat = ie24RGB;
    if (bits == 1 && fOneBit != TOneBitMode::Colour)
        fFormat = ie1g;
    else if (indexed && native)
        fFormat = ie8p;
    else if (fGrey16 && native)
        fFormat = ie16g;
    // Palette indices beyond the entries read take the grey of their own value, as peers
    // show them.
    for (size_t i = 0; i < fLut.size(); ++i)
        fLut[i] = i < fPalette.size() ? fPalette[i] : TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    const bool wantAlpha = !IgnoreAlpha && AlphaMask && fInfo.AlphaMask != 0 &&
                           (bits == 32 || (bits == 16 && !fGrey16));
    if (fSink) {
        // Uncompressed rows in 24-bit colour without alpha may stream: a band of stored rows
        // is held at a time.
        const bool streamable = fFormat == ie24RGB && !wantAlpha && !IsRLE();
        const auto Band = IESafeMul(fRowBytes, 16);
        const int64_t heldBits = bits <= 1 ? 1 : bits <= 8 ? 8 : 32;
        if (!IECheckLoadBudget(fProgress, {w, h, streamable ? 0 : heldBits,
                                           streamable ? Band.value_or(INT64_MAX / 2) : 0}))
            return false;
        fStreamed = streamable && fSink->Begin(w, h, fFormat, fParams);
        if (fStreamed) return true;
        if (streamable && !IECheckLoadBudget(fProgress, {w, h, heldBits})) return false;
    }
    fBitmap.RemoveAlphaChannel(false);
    if (!fBitmap.Allocate(w, h, fFormat))
        return IEFail(fProgress, "BMP: cannot allocate a picture of ", w, " x ", h);
    if (fFormat == ie8p)
        for (int i = 0; i < 256; ++i) fBitmap.SetPalette(i, fLut[size_t(i)]);

    if (wantAlpha) {
        fMask = std::make_unique<TIEMask>();
        if (!fMask->AllocateBits(w, h, 8))
            return IEFail(fProgress, "BMP: cannot allocate an alpha mask of ", w, " x ", h);
    }
    return true;
}

void TBMPReader::PutIndex(uint8_t* Dst, int X, uint8_t Index) const {
    if (fFormat == ie8p)
        Dst[X] = Index;
    else
        reinterpret_cast<TRGB*>(Dst)[X] = fLut[Index];
}

// A 16- or 32-bit pixel through the masks, its alpha into the mask when there is one.
void TBMPReader::PutMasked(uint8_t* Dst, int Y, int X, uint32_t Value) {
    reinterpret_cast<TRGB*>(Dst)[X] =
        TRGB{fBlue.Get(Value, 0), fGreen.Get(Value, 0), fRed.Get(Value, 0)};
    if (fMask) {
        const uint8_t a = fAlpha.Get(Value, 255);
        fMask->GetScanLine(Y)[X] = a;
        fAllZero &= a == 0;
        fAllFull &= a == 255;
    }
}

// The whole compressed block, decoded into the picture.
bool TBMPReader::ReadRLE() {
    const int w = fWidth, h = fHeight;
    std::vector<uint8_t> block(static_cast<size_t>(fDataBytes));
    if (!R.Read(block.data(), fDataBytes))
        return IEFailShort(fProgress, "BMP", R, "compressed data of ", fDataBytes, " bytes");
    auto onRow = [&](int fileRow, const uint8_t* idx) {
        uint8_t* dst = fBitmap.GetScanLine(DestRow(fileRow));
        for (int x = 0; x < w; ++x) PutIndex(dst, x, idx[x]);
    };
    int rowsDone = 0;
    auto onLine = [&](int Rows) {
        rowsDone = Rows;
        fProgress.SetVal(Rows);
        return !fProgress.Aborting;
    };
    const TRLEResult r = fInfo.Compression == kCompressRLE8
                             ? DecodeRLE8(block, w, h, onRow, onLine)
                             : DecodeRLE4(block, w, h, onRow, onLine);
    if (r == TRLEResult::Aborted) return IEFail(fProgress, "BMP: aborted");
    // A file shorter than its header says was cut off: it fails. Data that are all there
    // but end early keep their rows, the rest at palette index 0.
    const int64_t fileBytes = fStream.Size() - fStart;
    if (r == TRLEResult::Corrupt && fDeclaredSize > fileBytes)
        return IEFail(fProgress, "BMP: compressed data cut off after row ", rowsDone, " of ", h,
                      ": the file has ", fileBytes, " of the ", fDeclaredSize,
                      " bytes its header gives");
    if (r == TRLEResult::Corrupt)
        return IEFail(fProgress, "BMP: compressed data corrupt (pixels outside the picture)");
    if (r == TRLEResult::RanOut) {
        if (fDeclaredSize > fileBytes)
            return IEFail(fProgress, "BMP: compressed data cut off after row ", rowsDone, " of ", h,
                          ": the file has ", fileBytes, " of the ", fDeclaredSize,
                          " bytes its header gives");
        IEWarn(fProgress, "BMP: compressed data end after row ", rowsDone, " of ", h,
               " without an end-of-picture code; the rows after it are left at colour 0");
    }
    return true;
}

// One stored row into picture row Y.
void TBMPReader::ConvertRow(const uint8_t* Row, int Y, uint8_t* dst) {
    const int w = fWidth;
    switch (fBits) {
        case 1:
            if (fOneBit == TOneBitMode::Colour) {
                for (int x = 0; x < w; ++x)
                    PutIndex(dst, x, (Row[size_t(x) >> 3] >> (7 - (x & 7))) & 1);
            } else {
                const size_t n = (size_t(w) + 7) / 8;
                for (size_t i = 0; i < n; ++i)
                    dst[i] = fOneBit == TOneBitMode::Inverted ? uint8_t(~Row[i]) : Row[i];
            }
            break;
        case 4:
            for (int x = 0; x < w; ++x) {
                const uint8_t b = Row[size_t(x) >> 1];
                PutIndex(dst, x, (x & 1) ? (b & 0x0F) : (b >> 4));
            }
            break;
        case 8:
            for (int x = 0; x < w; ++x) PutIndex(dst, x, Row[size_t(x)]);
            break;
        case 16:
            for (int x = 0; x < w; ++x) {
                const uint16_t v = GetLE16(&Row[size_t(x) * 2]);
                if (!fGrey16) {
                    PutMasked(dst, Y, x, v);
                } else if (fFormat == ie16g) {
                    reinterpret_cast<uint16_t*>(dst)[x] = v;
                } else {
                    reinterpret_cast<TRGB*>(dst)[x] =
                        TRGB{uint8_t(v >> 8), uint8_t(v >> 8), uint8_t(v >> 8)};
                }
            }
            break;
        case 24:
            std::memcpy(dst, Row, size_t(w) * 3);
            break;
        case 32:
            for (int x = 0; x < w; ++x) PutMasked(dst, Y, x, GetLE32(&Row[size_t(x) * 4]));
            break;
    }
}

// The uncompressed rows, read straight from the stream from where the cursor stands; a row
// the file ends in is completed with zeros.
bool TBMPReader::ReadRows(std::unique_ptr<TIEMask>* AlphaMask) {
    fStream.Seek(fStart + R.Position(), soBeginning);
    std::vector<uint8_t> row(static_cast<size_t>(fRowBytes));
    for (int k = 0; k < fHeight; ++k) {
        const size_t got = fStream.Read(row.data(), row.size());
        if (got < row.size()) std::memset(row.data() + got, 0, row.size() - got);
        ConvertRow(row.data(), DestRow(k), fBitmap.GetScanLine(DestRow(k)));
        fProgress.Step();
        if (fProgress.Aborting) return IEFail(fProgress, "BMP: aborted");
    }
    // Only real transparency makes an alpha channel.
    if (fMask && !fAllZero && !fAllFull) *AlphaMask = std::move(fMask);
    return true;
}

// The uncompressed rows to the sink, top to bottom: each band the sink has room for is read
// from where its stored rows lie (one after the other in the file, in reverse order when the
// picture is stored bottom-up), a row the file ends in completed with zeros as above.
bool TBMPReader::StreamRows() {
    const int64_t dataStart = fStart + R.Position();
    std::vector<uint8_t> band;
    for (int y = 0; y < fHeight;) {
        int count = 0;
        size_t stride = 0;
        uint8_t* rows = fSink->Rows(y, count, stride);
        count = std::clamp(count, 1, fHeight - y);
        const int first = fTopDown ? y : fHeight - y - count;
        band.resize(size_t(count) * size_t(fRowBytes));
        fStream.Seek(dataStart + int64_t(first) * fRowBytes, soBeginning);
        const size_t got = fStream.Read(band.data(), band.size());
        if (got < band.size()) std::memset(band.data() + got, 0, band.size() - got);
        for (int i = 0; i < count; ++i) {
            const int dest = DestRow(first + i);
            ConvertRow(band.data() + size_t(i) * size_t(fRowBytes), dest,
                       rows + size_t(dest - y) * stride);
        }
        y += count;
        fSink->Written(y);
        fProgress.SetVal(y);
        if (fProgress.Aborting) return IEFail(fProgress, "BMP: aborted");
    }
    if (!fSink->Finish(fBitmap))
        return IEFail(fProgress, "BMP: cannot make the picture of ", fWidth, " x ", fHeight,
                      " rows");
    return true;
}

}  // namespace

bool ReadBMP(TIEStream& Stream, TIEBitmap& Bitmap, int64_t DeclaredSize, TIOParams& Params,
             TProgressRec& Progress, bool HeaderOnly, bool NoFileHeader,
             std::unique_ptr<TIEMask>* AlphaMask, bool IgnoreAlpha, TIERowSink* Sink) {
    TBMPReader reader(Stream, Bitmap, DeclaredSize, Params, Progress, NoFileHeader,
                      HeaderOnly ? nullptr : Sink);
    if (!reader.ReadFileHeader() || !reader.ReadInfoHeader() || !reader.DescribePicture() ||
        !reader.CheckSupported())
        return false;
    if (HeaderOnly) return true;
    if (!reader.LocatePixelData() || !reader.AllocatePicture(AlphaMask, IgnoreAlpha)) return false;
    Progress.Begin(reader.Height());
    if (reader.Streamed()) return reader.StreamRows();
    return reader.IsRLE() ? reader.ReadRLE() : reader.ReadRows(AlphaMask);
}

namespace {

// Writes all of Data or fails.
bool Put(TIEStream& Stream, TProgressRec& Progress, const void* Data, size_t Count) {
    if (Stream.Write(Data, Count) != Count) return IEFail(Progress, "BMP: write failed");
    return true;
}

// One bitmap being written: the source brought to a depth the file can hold, the headers
// written with zero sizes, the palette and rows bottom-up, and the headers written again once
// the sizes are known. Each step fails through IEFail and returns false.
class TBMPWriter {
  public:
    TBMPWriter(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress)
        : fStream(Stream), fBitmap(Bitmap), fParams(Params), fProgress(Progress) {}

    bool Write(bool HandleTransparency);

  private:
    bool ChooseHeader();
    void PrepareSource(bool HandleTransparency);
    bool WriteHeaders();
    bool PutHeaders();
    bool WritePalette(const TRGB* Map, int Count);
    bool WriteRow(const uint8_t* Data, size_t Count);
    bool WriteIndexedRows();
    bool WriteOneBitRows();
    bool WriteTrueColourRows();
    bool FinishHeaders();

    TRGB ColourAt(const uint8_t* Row, int X, int Y) const {
        return fFormat == ie24RGB ? reinterpret_cast<const TRGB*>(Row)[X]
                                  : fSource->GetPixels(X, Y);
    }

    TIEStream& fStream;
    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;

    int fWidth = 0, fHeight = 0;
    int fHeaderSize = 0;
    int fBits = 0;
    bool fRLE = false;
    // The picture the rows come from: the bitmap itself, or a copy blended onto white or
    // converted to 24-bit colour.
    TIEBitmap fBlended, fConverted;
    TIEBitmap* fSource = nullptr;
    TIEPixelFormat fFormat = ienull;

    TBitmapFileHeader fFileHeader;
    TBitmapInfoHeader fInfoHeader;
    int64_t fStart = 0;         // where the file starts in the stream
    int64_t fPixelStart = 0;    // where its pixel data starts
    std::vector<uint8_t> fRow;  // one padded row of the file
};

bool TBMPWriter::ChooseHeader() {
    fWidth = fBitmap.Width(), fHeight = fBitmap.Height();
    if (fWidth <= 0 || fHeight <= 0 || fBitmap.PixelFormat() == ienull)
        return IEFail(fProgress, "BMP: no picture to write");
    fHeaderSize = fParams.BMP_Version == ioBMP_BMOS2V1   ? kCoreHeaderSize
                  : fParams.BMP_Version == ioBMP_BMOS2V2 ? kOS2V2HeaderSize
                                                         : kInfoHeaderSize;
    if (fHeaderSize == kCoreHeaderSize && (fWidth > 65535 || fHeight > 65535))
        return IEFail(fProgress, "BMP: ", fWidth, " x ", fHeight,
                      " does not fit the 12-byte header");
    return true;
}

// Without transparency handling the alpha channel is blended onto white, on a copy. The
// depth follows the parameters; palette depths work on pictures whose indices or colours
// they can take directly, so other formats go through 24-bit colour.
void TBMPWriter::PrepareSource(bool HandleTransparency) {
    fSource = &fBitmap;
    if (fBitmap.HasAlphaChannel() && !HandleTransparency) {
        fBlended.Assign(fBitmap);
        if (fBlended.PixelFormat() != ie24RGB) fBlended.SetPixelFormat(ie24RGB);
        fBlended.RemoveAlphaChannel(true, TRGB{255, 255, 255});
        fSource = &fBlended;
    }
    if (fParams.BitsPerSample == 1)
        fBits = 1;
    else if (fParams.BitsPerSample == 4)
        fBits = 4;
    else if (fParams.SamplesPerPixel == 1)
        fBits = 8;
    else
        fBits = fSource->HasAlphaChannel() ? 32 : 24;
    fRLE = fParams.BMP_Compression == ioBMP_RLE && fHeaderSize != kCoreHeaderSize &&
           (fBits == 4 || fBits == 8);
    const TIEPixelFormat F = fSource->PixelFormat();
    if ((fBits == 4 || fBits == 8) && F != ie24RGB && F != ie8p && F != ie8g) {
        fConverted.Assign(*fSource);
        fConverted.SetPixelFormat(ie24RGB);
        fSource = &fConverted;
    }
    fFormat = fSource->PixelFormat();
}

// The headers with zero sizes; FinishHeaders writes them again.
bool TBMPWriter::WriteHeaders() {
    fStart = fStream.Position();
    fFileHeader.Signature = kSignature;
    TBitmapInfoHeader& ih = fInfoHeader;
    ih.HeaderSize = uint32_t(fHeaderSize);
    ih.Width = fWidth;
    ih.Height = fHeight;
    ih.Planes = 1;
    ih.BitCount = 0;
    ih.Compression = fRLE ? (fBits == 4 ? kCompressRLE4 : kCompressRLE8) : kCompressNone;
    ih.XPelsPerMeter = PelsPerMeterFromDpi(fParams.DpiX());
    ih.YPelsPerMeter = PelsPerMeterFromDpi(fParams.DpiY());
    ih.ClrUsed = fBits <= 8 ? (1u << fBits) : 0;
    ih.ClrImportant = 1u << (fBits % 32);
    return PutHeaders();
}

bool TBMPWriter::PutHeaders() {
    std::vector<uint8_t> Headers;
    TIEByteWriter W(Headers);
    fFileHeader.Encode(W);
    if (fHeaderSize == kCoreHeaderSize) {
        fInfoHeader.EncodeCore(W);
    } else {
        fInfoHeader.EncodeInfo(W);
        W.Zeros(fHeaderSize - kInfoHeaderSize);
    }
    if (!W.Ok()) return IEFailWrite(fProgress, "BMP", W);
    return Put(fStream, fProgress, Headers.data(), Headers.size());
}

// The colour table (4 bytes an entry, 3 in the 12-byte header's form), also left in the
// parameters; the pixel data follows it.
bool TBMPWriter::WritePalette(const TRGB* Map, int Count) {
    std::vector<uint8_t> Pal;
    for (int i = 0; i < Count; ++i) {
        Pal.insert(Pal.end(), {Map[i].b, Map[i].g, Map[i].r});
        if (fHeaderSize != kCoreHeaderSize) Pal.push_back(0);
    }
    fParams.ColorMap.assign(Map, Map + Count);
    fParams.ColorMapCount = Count;
    if (!Put(fStream, fProgress, Pal.data(), Pal.size())) return false;
    fPixelStart = fStream.Position();
    return true;
}

// Writes one row's bytes and counts the row.
bool TBMPWriter::WriteRow(const uint8_t* Data, size_t Count) {
    if (!Put(fStream, fProgress, Data, Count)) return false;
    fProgress.Step();
    if (fProgress.Aborting) return IEFail(fProgress, "BMP: aborted");
    return true;
}

// 4 and 8 bits: the quantizer's palette, each pixel's index (the source's own index where it
// has one that fits), rows stored plain or run-length coded.
bool TBMPWriter::WriteIndexedRows() {
    const int n = 1 << fBits;
    std::array<TRGB, 256> Map{};
    TIEQuantizer Q(*fSource, Map.data(), n, 255);
    IEWarnColoursReduced(fProgress, "BMP", Q.SourceColors(), Q.PaletteSize());
    if (!WritePalette(Map.data(), n)) return false;
    // The nearest of the n entries, for colours the quantizer cannot place.
    auto Nearest = [&](TRGB c) {
        int Best = 0, BestD = INT32_MAX;
        for (int i = 0; i < n; ++i) {
            const int d = std::abs(c.r - Map[size_t(i)].r) + std::abs(c.g - Map[size_t(i)].g) +
                          std::abs(c.b - Map[size_t(i)].b);
            if (d < BestD) Best = i, BestD = d;
        }
        return uint8_t(Best);
    };
    std::vector<uint8_t> Index(static_cast<size_t>(fWidth));
    std::vector<uint8_t> Code;
    for (int y = fHeight - 1; y >= 0; --y) {
        const uint8_t* Row = fSource->GetScanLine(y);
        for (int x = 0; x < fWidth; ++x) {
            int v;
            if (fBits == 8 && (fFormat == ie8p || fFormat == ie8g))
                v = Row[x];
            else if (fFormat == ie8p && Row[x] < n)
                v = Row[x];
            else
                v = Q.GetRGBIndex(ColourAt(Row, x, y));
            Index[size_t(x)] = v >= 0 && v < n ? uint8_t(v) : Nearest(ColourAt(Row, x, y));
        }
        bool Ok;
        if (fRLE) {
            Code.clear();
            (fBits == 8 ? EncodeRLE8Row : EncodeRLE4Row)(Index, Code);
            Ok = WriteRow(Code.data(), Code.size());
        } else {
            std::fill(fRow.begin(), fRow.end(), 0);
            if (fBits == 8)
                std::copy(Index.begin(), Index.end(), fRow.begin());
            else
                for (int x = 0; x < fWidth; ++x)
                    fRow[size_t(x) >> 1] |=
                        (x & 1) ? Index[size_t(x)] : uint8_t(Index[size_t(x)] << 4);
            Ok = WriteRow(fRow.data(), fRow.size());
        }
        if (!Ok) return false;
    }
    if (!fRLE) return true;
    const uint8_t EndOfBitmap[2] = {0, 1};
    return Put(fStream, fProgress, EndOfBitmap, 2);
}

// 1 bit: an ie1g picture as it is; otherwise two colours give their own palette, the darker
// first, and any other count goes through the container's black-and-white conversion.
bool TBMPWriter::WriteOneBitRows() {
    TIEBitmap BlackWhite;
    TIEBitmap* One = fSource;
    std::array<TRGB, 2> Map{TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    bool TwoColour = false;
    if (fFormat != ie1g) {
        TwoColour = IETwoColours(*fSource, IEGreyRoundedHalfEven, Map[0], Map[1]);
        if (!TwoColour) {
            IEWarnColoursReduced(fProgress, "BMP", IECountColors(*fSource), 2);
            BlackWhite.Assign(*fSource);
            BlackWhite.SetPixelFormat(ie1g);
            One = &BlackWhite;
        }
    }
    if (!WritePalette(Map.data(), 2)) return false;
    for (int y = fHeight - 1; y >= 0; --y) {
        std::fill(fRow.begin(), fRow.end(), 0);
        const uint8_t* Row = One->GetScanLine(y);
        if (TwoColour) {
            for (int x = 0; x < fWidth; ++x)
                if (!(ColourAt(Row, x, y) == Map[0]))
                    fRow[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
        } else {
            std::memcpy(fRow.data(), Row, (size_t(fWidth) + 7) / 8);
        }
        if (!WriteRow(fRow.data(), fRow.size())) return false;
    }
    return true;
}

// 24 and 32 bits: blue, green, red (and alpha, 255 where the source has none).
bool TBMPWriter::WriteTrueColourRows() {
    fPixelStart = fStream.Position();
    TIEBitmap* Alpha = fBits == 32 ? fSource->GetAlphaChannelOpt() : nullptr;
    for (int y = fHeight - 1; y >= 0; --y) {
        std::fill(fRow.begin(), fRow.end(), 0);
        const uint8_t* Row = fSource->GetScanLine(y);
        const uint8_t* AlphaRow = Alpha ? Alpha->GetScanLine(y) : nullptr;
        for (int x = 0; x < fWidth; ++x) {
            const TRGB c = ColourAt(Row, x, y);
            uint8_t* o = &fRow[size_t(x) * (fBits / 8)];
            o[0] = c.b, o[1] = c.g, o[2] = c.r;
            if (fBits == 32) o[3] = AlphaRow ? AlphaRow[x] : 255;
        }
        if (!WriteRow(fRow.data(), fRow.size())) return false;
    }
    return true;
}

// Sizes into the headers, written again over the first ones; the file's sizes and offsets
// are 32-bit.
bool TBMPWriter::FinishHeaders() {
    const int64_t End = fStream.Position();
    if (End - fStart > IELimit32Bit)
        return IEFail(fProgress, "BMP: ", End - fStart, " bytes exceed the format's 4 GiB");
    fFileHeader.FileSize = uint32_t(End - fStart);
    fFileHeader.PixelOffset = uint32_t(fPixelStart - fStart);
    fInfoHeader.BitCount = uint16_t(fBits);
    fInfoHeader.ImageSize = uint32_t(End - fPixelStart);
    fStream.Seek(fStart, soBeginning);
    if (!PutHeaders()) return false;
    fStream.Seek(End, soBeginning);
    return true;
}

bool TBMPWriter::Write(bool HandleTransparency) {
    if (!ChooseHeader()) return false;
    PrepareSource(HandleTransparency);
    if (!WriteHeaders()) return false;
    fRow.assign(static_cast<size_t>(RowBytes(fWidth, fBits)), 0);
    fProgress.Begin(fHeight);
    const bool Ok = fBits == 4 || fBits == 8 ? WriteIndexedRows()
                    : fBits == 1             ? WriteOneBitRows()
                                             : WriteTrueColourRows();
    return Ok && FinishHeaders();
}

}  // namespace

bool WriteBMP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
              bool HandleTransparency) {
    return TBMPWriter(Stream, Bitmap, Params, Progress).Write(HandleTransparency);
}

bool IEReadBMP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra) {
    return ReadBMP(Stream, Bitmap, 0, Params, Progress, Extra.Preview, false, &Extra.AlphaMask,
                   !Params.BMP_HandleTransparency, Extra.RowSink) &&
           !Progress.Aborting;
}

bool IEWriteBMP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return WriteBMP(Stream, Bitmap, Params, Progress, Params.BMP_HandleTransparency);
}

bool IsBMP(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        // More than the file header, which starts with the signature.
        uint8_t b[kFileHeaderSize];
        if (R.Size() <= kFileHeaderSize || !R.Read(b, sizeof b)) return false;
        TBitmapFileHeader fh;
        fh.Decode(b);
        return fh.Signature == kSignature;
    });
}

}  // namespace tessaly
