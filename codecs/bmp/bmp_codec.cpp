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

}  // namespace

bool ReadBMP(TIEStream& Stream, TIEBitmap& Bitmap, int64_t DeclaredSize, TIOParams& Params,
             TProgressRec& Progress, bool HeaderOnly, bool NoFileHeader,
             std::unique_ptr<TIEMask>* AlphaMask, bool IgnoreAlpha) {
    const int64_t start = Stream.Position();
    const int64_t streamSize = Stream.Size();
    // The headers, masks and palette are parsed through a cursor over the file from its start,
    // so that data ending early fails with what was being read, where, and the file's size.
    TIEByteReader R(Stream, start);

    // 1. File header.
    TBitmapFileHeader fh;
    if (NoFileHeader || Params.IsResource) {
        fh.Signature = kSignature;
        fh.FileSize = uint32_t(std::min<int64_t>(streamSize - start, UINT32_MAX));
    } else {
        uint8_t b[kFileHeaderSize];
        if (!R.Read(b, sizeof b)) return IEFailShort(Progress, "BMP", R, "file header");
        fh.Decode(b);
    }
    if (DeclaredSize == 0) DeclaredSize = fh.FileSize;
    if (fh.Signature != kSignature)
        return IEFail(Progress, "BMP: signature 0x", std::hex, fh.Signature, " is not \"BM\"");

    // 2. Info header of whichever version.
    const int64_t infoAt = R.Position();
    const uint32_t headerSize = R.U32LE();
    if (!R.Ok()) return IEFailShort(Progress, "BMP", R, "info header");
    R.Seek(infoAt);
    Params.FreeColorMap();

    uint8_t hb[kV5HeaderSize] = {};
    TBitmapInfoHeader ih;
    std::vector<TRGB> palette;
    int alphaMaskBytes = 0;  // bytes of masks that follow the header (12 or 16)
    if (headerSize == kCoreHeaderSize) {
        if (!R.Read(hb, kCoreHeaderSize)) return IEFailShort(Progress, "BMP", R, "core header");
        ih.DecodeCore(hb);
        Params.BMP_Version = ioBMP_BMOS2V1;
        if (ih.BitCount <= 8) {
            const int n = 1 << ih.BitCount;
            uint8_t pal[256 * 3];
            if (!R.Read(pal, int64_t(n) * 3))
                return IEFailShort(Progress, "BMP", R, "palette of ", n, " entries");
            for (int i = 0; i < n; ++i)
                palette.push_back(TRGB{pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]});
        }
    } else {
        if (headerSize < 16)
            return IEFail(Progress, "BMP: info header size ", headerSize, " is too small");
        const uint32_t take = headerSize == kV4HeaderSize || headerSize == kV5HeaderSize
                                  ? headerSize
                                  : std::min<uint32_t>(headerSize, kOS2V2HeaderSize);
        if (!R.Read(hb, take) || !R.Skip(int64_t(headerSize - take)))
            return IEFailShort(Progress, "BMP", R, "info header of ", headerSize, " bytes");
        // Headers of 52 bytes and more (except the OS/2 2.x one) carry the masks themselves;
        // the 40-byte header is followed by them.
        const bool masksInHeader = headerSize >= 52 && headerSize != kOS2V2HeaderSize;
        ih.DecodeInfo(hb, masksInHeader ? std::min<uint32_t>(take, 56) : 40);
        switch (headerSize) {
            case kInfoHeaderSize:
                Params.BMP_Version = ioBMP_BM3;
                break;
            case kOS2V2HeaderSize:
                Params.BMP_Version = ioBMP_BMOS2V2;
                break;
            case kV4HeaderSize:
                Params.BMP_Version = ioBMP_V4;
                break;
            case kV5HeaderSize:
                Params.BMP_Version = ioBMP_V5;
                break;
            default:
                Params.BMP_Version = ioBMP_BM;
                break;
        }
        if (ih.Compression == kCompressBitFields && !masksInHeader) {
            // Three masks; a fourth (alpha) only when the pixel offset leaves room for it, so
            // a file with the usual three is not read one mask too far.
            alphaMaskBytes = 12;
            if (ih.BitCount == 32 && fh.PixelOffset >= kFileHeaderSize + headerSize + 16)
                alphaMaskBytes = 16;
            ih.RedMask = R.U32LE();
            ih.GreenMask = R.U32LE();
            ih.BlueMask = R.U32LE();
            if (alphaMaskBytes == 16) ih.AlphaMask = R.U32LE();
            if (!R.Ok())
                return IEFailShort(Progress, "BMP", R, alphaMaskBytes / 4, " colour masks");
        }
        uint32_t count = ih.ClrUsed > 256 ? 0 : ih.ClrUsed;
        if (count == 0 && ih.BitCount <= 8) count = 1u << ih.BitCount;
        if (count >= 1 && ih.BitCount <= 8) {
            uint8_t pal[256 * 4];
            if (!R.Read(pal, int64_t(count) * 4))
                return IEFailShort(Progress, "BMP", R, "palette of ", count, " entries");
            for (uint32_t i = 0; i < count; ++i)
                palette.push_back(TRGB{pal[4 * i], pal[4 * i + 1], pal[4 * i + 2]});
        }
    }

    // Size, resolution and depth into the parameters.
    const bool topDown = ih.Height < 0;
    const int64_t width = ih.Width;
    const int64_t height = topDown ? -int64_t(ih.Height) : int64_t(ih.Height);
    const int bits = ih.BitCount;
    if (width <= 0 || height <= 0)
        return IEFail(Progress, "BMP: picture size ", width, " x ", height, " is not valid");
    if (!IECheckImageSize(Progress, width, height)) return false;
    const int w = int(width), h = int(height);
    Params.Width = Params.OriginalWidth = w;
    Params.Height = Params.OriginalHeight = h;
    const TIEGlobalSettings& gs = IEGlobalSettings();
    Params.SetDpiX(DpiFromPelsPerMeter(ih.XPelsPerMeter, gs.DefaultDPIX));
    Params.SetDpiY(DpiFromPelsPerMeter(ih.YPelsPerMeter, gs.DefaultDPIY));
    switch (bits) {
        case 1:
            Params.BitsPerSample = 1, Params.SamplesPerPixel = 1;
            break;
        case 4:
            Params.BitsPerSample = 4, Params.SamplesPerPixel = 1;
            break;
        case 8:
            Params.BitsPerSample = 8, Params.SamplesPerPixel = 1;
            break;
        case 16:
            Params.BitsPerSample = 5, Params.SamplesPerPixel = 3;
            break;
        case 24:
            Params.BitsPerSample = 8, Params.SamplesPerPixel = 3;
            break;
        case 32:
            Params.BitsPerSample = 8, Params.SamplesPerPixel = 4;
            break;
        default:
            break;
    }
    Params.ColorMap = palette;
    Params.ColorMapCount = int(palette.size());
    Params.ImageCount = 1;
    Params.BMP_Compression = (ih.Compression == kCompressRLE8 || ih.Compression == kCompressRLE4)
                                 ? ioBMP_RLE
                                 : ioBMP_UNCOMPRESSED;

    // Depths and compressions this reader decodes; anything else fails rather than loading a
    // blank picture.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return IEFail(Progress, "BMP: ", bits, " bits per pixel are not supported");
    const uint32_t comp = ih.Compression;
    const bool compOk = comp == kCompressNone || (comp == kCompressRLE8 && bits == 8) ||
                        (comp == kCompressRLE4 && bits == 4) ||
                        (comp == kCompressBitFields && (bits == 16 || bits == 32));
    if (!compOk)
        return IEFail(Progress, "BMP: compression ", comp, " at ", bits,
                      " bits per pixel is not supported");
    if (HeaderOnly) return true;

    // 4. Pixel data position and 5. the bytes that belong to it.
    // An offset that points back into the headers (or leaves no room for a palette the
    // depth needs) would read header bytes as pixels.
    const int64_t headersEnd = kFileHeaderSize * !(NoFileHeader || Params.IsResource) +
                               int64_t(headerSize) + alphaMaskBytes;
    if (fh.PixelOffset != 0 &&
        int64_t(fh.PixelOffset) <
            headersEnd + (bits <= 8 ? (headerSize == kCoreHeaderSize ? 3 : 4) : 0))
        return IEFail(Progress, "BMP: pixel data offset ", fh.PixelOffset,
                      " lies inside the headers (", headersEnd, " bytes)");
    if (fh.PixelOffset != 0 && !R.Seek(int64_t(fh.PixelOffset)))
        return IEFail(Progress, "BMP: pixel data offset ", fh.PixelOffset,
                      " lies beyond the end of the file (", streamSize - start, " bytes)");
    int64_t dataBytes = R.Remaining();
    if (DeclaredSize > 0) {
        const int64_t declared = DeclaredSize - R.Position();
        if (declared > 0) dataBytes = std::min(dataBytes, declared);
    }

    // Stored rows are padded to four bytes; the last row may lack its padding, everything
    // before it must be there.
    const std::optional<int64_t> paddedRow = IERowBytes(width, bits, 4);
    const std::optional<int64_t> lastRow = IERowBytes(width, bits);
    const std::optional<int64_t> rowsBefore =
        paddedRow ? IESafeMul(*paddedRow, height - 1) : std::nullopt;
    const std::optional<int64_t> need =
        rowsBefore && lastRow ? IESafeAdd(*rowsBefore, *lastRow) : std::nullopt;
    if (!need)
        return IEFail(Progress, "BMP: rows of ", width, " pixels at ", bits,
                      " bits overflow 64 bits");
    const int64_t rowBytes = *paddedRow;
    const bool rle = comp == kCompressRLE8 || comp == kCompressRLE4;
    if (rle) {
        if (!IECheckDataRatio(Progress, width * height, dataBytes, kRLEMaxPixelsPerByte))
            return false;
    } else if (dataBytes < *need) {
        return IEFail(Progress, "BMP: pixel data cut short: ", *need, " bytes needed, ", dataBytes,
                      " present");
    }

    // Masks of the 16- and 32-bit layouts.
    if (comp != kCompressBitFields) {
        if (bits == 16) {
            ih.RedMask = 0x7C00, ih.GreenMask = 0x03E0, ih.BlueMask = 0x001F, ih.AlphaMask = 0;
        } else if (bits == 32) {
            ih.RedMask = 0x00FF0000, ih.GreenMask = 0x0000FF00, ih.BlueMask = 0x000000FF;
            ih.AlphaMask = 0xFF000000;
        }
    }
    const bool grey16 = bits == 16 && (ih.RedMask == 0xFFFFFFFF || ih.GreenMask == 0xFFFFFFFF ||
                                       ih.BlueMask == 0xFFFFFFFF);
    const TMaskChannel red(ih.RedMask), green(ih.GreenMask), blue(ih.BlueMask), alpha(ih.AlphaMask);

    // 1-bit files with a black and white palette stay 1-bit; other colour pairs keep their
    // colours.
    TOneBitMode oneBit = TOneBitMode::Colour;
    if (bits == 1 && palette.size() == 2) {
        const TRGB black{0, 0, 0}, white{255, 255, 255};
        if (palette[0] == black && palette[1] == white)
            oneBit = TOneBitMode::Straight;
        else if (palette[0] == white && palette[1] == black)
            oneBit = TOneBitMode::Inverted;
        else
            oneBit = TOneBitMode::Colour;
    }

    // 6. The picture.
    const bool native = Params.NativePixelFormat;
    const bool indexed = bits == 4 || bits == 8 || (bits == 1 && oneBit == TOneBitMode::Colour);
    TIEPixelFormat format = ie24RGB;
    if (bits == 1 && oneBit != TOneBitMode::Colour)
        format = ie1g;
    else if (indexed && native)
        format = ie8p;
    else if (grey16 && native)
        format = ie16g;
    Bitmap.RemoveAlphaChannel(false);
    if (!Bitmap.Allocate(w, h, format))
        return IEFail(Progress, "BMP: cannot allocate a picture of ", w, " x ", h);
    // Palette indices beyond the entries read take the grey of their own value, as peers
    // show them.
    std::array<TRGB, 256> lut;
    for (size_t i = 0; i < lut.size(); ++i)
        lut[i] = i < palette.size() ? palette[i] : TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    if (format == ie8p)
        for (int i = 0; i < 256; ++i) Bitmap.SetPalette(i, lut[size_t(i)]);

    auto putIndex = [&](uint8_t* dst, int x, uint8_t idx) {
        if (format == ie8p)
            dst[x] = idx;
        else
            reinterpret_cast<TRGB*>(dst)[x] = lut[idx];
    };
    auto destRow = [&](int fileRow) { return topDown ? fileRow : h - 1 - fileRow; };

    std::unique_ptr<TIEMask> mask;
    const bool wantAlpha =
        !IgnoreAlpha && AlphaMask && ih.AlphaMask != 0 && (bits == 32 || (bits == 16 && !grey16));
    bool allZero = true, allFull = true;
    if (wantAlpha) {
        mask = std::make_unique<TIEMask>();
        if (!mask->AllocateBits(w, h, 8))
            return IEFail(Progress, "BMP: cannot allocate an alpha mask of ", w, " x ", h);
    }

    Progress.Begin(h);
    if (rle) {
        std::vector<uint8_t> block(static_cast<size_t>(dataBytes));
        if (!R.Read(block.data(), dataBytes))
            return IEFailShort(Progress, "BMP", R, "compressed data of ", dataBytes, " bytes");
        auto onRow = [&](int fileRow, const uint8_t* idx) {
            uint8_t* dst = Bitmap.GetScanLine(destRow(fileRow));
            for (int x = 0; x < w; ++x) putIndex(dst, x, idx[x]);
        };
        auto onLine = [&](int rowsDone) {
            Progress.SetVal(rowsDone);
            return !Progress.Aborting;
        };
        const TRLEResult r = comp == kCompressRLE8 ? DecodeRLE8(block, w, h, onRow, onLine)
                                                   : DecodeRLE4(block, w, h, onRow, onLine);
        if (r == TRLEResult::Aborted) return IEFail(Progress, "BMP: aborted");
        if (r == TRLEResult::Corrupt)
            return IEFail(Progress, "BMP: compressed data corrupt (pixels outside the picture)");
        return true;
    }

    // The rows are read straight from the stream, from where the cursor stands.
    Stream.Seek(start + R.Position(), soBeginning);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int k = 0; k < h; ++k) {
        const size_t got = Stream.Read(row.data(), row.size());
        if (got < row.size()) std::memset(row.data() + got, 0, row.size() - got);
        const int y = destRow(k);
        uint8_t* dst = Bitmap.GetScanLine(y);
        switch (bits) {
            case 1:
                if (oneBit == TOneBitMode::Colour) {
                    for (int x = 0; x < w; ++x)
                        putIndex(dst, x, (row[size_t(x) >> 3] >> (7 - (x & 7))) & 1);
                } else {
                    const size_t n = (size_t(w) + 7) / 8;
                    for (size_t i = 0; i < n; ++i)
                        dst[i] = oneBit == TOneBitMode::Inverted ? uint8_t(~row[i]) : row[i];
                }
                break;
            case 4:
                for (int x = 0; x < w; ++x) {
                    const uint8_t b = row[size_t(x) >> 1];
                    putIndex(dst, x, (x & 1) ? (b & 0x0F) : (b >> 4));
                }
                break;
            case 8:
                for (int x = 0; x < w; ++x) putIndex(dst, x, row[size_t(x)]);
                break;
            case 16:
                for (int x = 0; x < w; ++x) {
                    const uint16_t v = GetLE16(&row[size_t(x) * 2]);
                    if (grey16) {
                        if (format == ie16g)
                            reinterpret_cast<uint16_t*>(dst)[x] = v;
                        else
                            reinterpret_cast<TRGB*>(dst)[x] =
                                TRGB{uint8_t(v >> 8), uint8_t(v >> 8), uint8_t(v >> 8)};
                        continue;
                    }
                    reinterpret_cast<TRGB*>(dst)[x] =
                        TRGB{blue.Get(v, 0), green.Get(v, 0), red.Get(v, 0)};
                    if (mask) {
                        const uint8_t a = alpha.Get(v, 255);
                        mask->GetScanLine(y)[x] = a;
                        allZero &= a == 0;
                        allFull &= a == 255;
                    }
                }
                break;
            case 24:
                std::memcpy(dst, row.data(), size_t(w) * 3);
                break;
            case 32:
                for (int x = 0; x < w; ++x) {
                    const uint32_t v = GetLE32(&row[size_t(x) * 4]);
                    reinterpret_cast<TRGB*>(dst)[x] =
                        TRGB{blue.Get(v, 0), green.Get(v, 0), red.Get(v, 0)};
                    if (mask) {
                        const uint8_t a = alpha.Get(v, 255);
                        mask->GetScanLine(y)[x] = a;
                        allZero &= a == 0;
                        allFull &= a == 255;
                    }
                }
                break;
        }
        Progress.Step();
        if (Progress.Aborting) return IEFail(Progress, "BMP: aborted");
    }
    // Only real transparency makes an alpha channel.
    if (mask && !allZero && !allFull) *AlphaMask = std::move(mask);
    return true;
}

namespace {

// Writes all of Data or fails.
bool Put(TIEStream& Stream, TProgressRec& Progress, const void* Data, size_t Count) {
    if (Stream.Write(Data, Count) != Count) return IEFail(Progress, "BMP: write failed");
    return true;
}

}  // namespace

bool WriteBMP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
              bool HandleTransparency) {
    const int w = Bitmap.Width(), h = Bitmap.Height();
    if (w <= 0 || h <= 0 || Bitmap.PixelFormat() == ienull)
        return IEFail(Progress, "BMP: no picture to write");

    const int headerSize = Params.BMP_Version == ioBMP_BMOS2V1   ? kCoreHeaderSize
                           : Params.BMP_Version == ioBMP_BMOS2V2 ? kOS2V2HeaderSize
                                                                 : kInfoHeaderSize;
    if (headerSize == kCoreHeaderSize && (w > 65535 || h > 65535))
        return IEFail(Progress, "BMP: ", w, " x ", h, " does not fit the 12-byte header");

    // 1. Without transparency handling the alpha channel is blended onto white, on a copy.
    TIEBitmap work;
    const TIEBitmap* src = &Bitmap;
    if (Bitmap.HasAlphaChannel() && !HandleTransparency) {
        work.Assign(Bitmap);
        if (work.PixelFormat() != ie24RGB) work.SetPixelFormat(ie24RGB);
        work.RemoveAlphaChannel(true, TRGB{255, 255, 255});
        src = &work;
    }

    // 2. Bit depth.
    int bits;
    if (Params.BitsPerSample == 1)
        bits = 1;
    else if (Params.BitsPerSample == 4)
        bits = 4;
    else if (Params.SamplesPerPixel == 1)
        bits = 8;
    else
        bits = src->HasAlphaChannel() ? 32 : 24;
    const bool rle = Params.BMP_Compression == ioBMP_RLE && headerSize != kCoreHeaderSize &&
                     (bits == 4 || bits == 8);

    // Palette depths work on pictures whose indices or colours they can take directly.
    TIEBitmap converted;
    if ((bits == 4 || bits == 8) && src->PixelFormat() != ie24RGB && src->PixelFormat() != ie8p &&
        src->PixelFormat() != ie8g) {
        converted.Assign(*src);
        converted.SetPixelFormat(ie24RGB);
        src = &converted;
    }
    TIEBitmap& source = const_cast<TIEBitmap&>(*src);
    const TIEPixelFormat sf = source.PixelFormat();

    // 3./4. Headers with zero sizes; rewritten at the end.
    const int64_t S = Stream.Position();
    TBitmapFileHeader fh;
    fh.Signature = kSignature;
    TBitmapInfoHeader ih;
    ih.HeaderSize = uint32_t(headerSize);
    ih.Width = w;
    ih.Height = h;
    ih.Planes = 1;
    ih.BitCount = 0;
    ih.Compression = rle ? (bits == 4 ? kCompressRLE4 : kCompressRLE8) : kCompressNone;
    ih.XPelsPerMeter = PelsPerMeterFromDpi(Params.DpiX());
    ih.YPelsPerMeter = PelsPerMeterFromDpi(Params.DpiY());
    ih.ClrUsed = bits <= 8 ? (1u << bits) : 0;
    ih.ClrImportant = 1u << (bits % 32);
    auto encodeHeaders = [&](std::vector<uint8_t>& b) {
        TIEByteWriter hw(b);
        fh.Encode(hw);
        if (headerSize == kCoreHeaderSize) {
            ih.EncodeCore(hw);
        } else {
            ih.EncodeInfo(hw);
            hw.Zeros(headerSize - kInfoHeaderSize);
        }
        return hw.Ok() || IEFailWrite(Progress, "BMP", hw);
    };
    std::vector<uint8_t> headers;
    if (!encodeHeaders(headers) || !Put(Stream, Progress, headers.data(), headers.size()))
        return false;

    const int64_t rowBytes = RowBytes(w, bits);
    std::vector<uint8_t> out(static_cast<size_t>(rowBytes));
    std::vector<uint8_t> idx(static_cast<size_t>(w));
    std::vector<uint8_t> code;
    Progress.Begin(h);

    auto colourAt = [&](const uint8_t* row, int x, int y) {
        return sf == ie24RGB ? reinterpret_cast<const TRGB*>(row)[x] : source.GetPixels(x, y);
    };
    auto writePalette = [&](const TRGB* map, int n) {
        std::vector<uint8_t> pal;
        for (int i = 0; i < n; ++i) {
            pal.insert(pal.end(), {map[i].b, map[i].g, map[i].r});
            if (headerSize != kCoreHeaderSize) pal.push_back(0);
        }
        Params.ColorMap.assign(map, map + n);
        Params.ColorMapCount = n;
        return Put(Stream, Progress, pal.data(), pal.size());
    };

    int64_t P = 0;
    bool ok = true;
    if (bits == 4 || bits == 8) {
        const int n = 1 << bits;
        std::array<TRGB, 256> map{};
        TIEQuantizer q(source, map.data(), n, 255);
        if (!writePalette(map.data(), n)) return false;
        P = Stream.Position();
        // The nearest of the n entries, for colours the quantizer cannot place.
        auto nearest = [&](TRGB c) {
            int best = 0, bestD = INT32_MAX;
            for (int i = 0; i < n; ++i) {
                const int d = std::abs(c.r - map[size_t(i)].r) + std::abs(c.g - map[size_t(i)].g) +
                              std::abs(c.b - map[size_t(i)].b);
                if (d < bestD) best = i, bestD = d;
            }
            return uint8_t(best);
        };
        for (int y = h - 1; y >= 0 && ok; --y) {
            const uint8_t* row = source.GetScanLine(y);
            for (int x = 0; x < w; ++x) {
                int v;
                if (bits == 8 && (sf == ie8p || sf == ie8g))
                    v = row[x];
                else if (sf == ie8p && row[x] < n)
                    v = row[x];
                else
                    v = q.GetRGBIndex(colourAt(row, x, y));
                idx[size_t(x)] = v >= 0 && v < n ? uint8_t(v) : nearest(colourAt(row, x, y));
            }
            if (rle) {
                code.clear();
                (bits == 8 ? EncodeRLE8Row : EncodeRLE4Row)(idx, code);
                ok = Put(Stream, Progress, code.data(), code.size());
            } else {
                std::fill(out.begin(), out.end(), 0);
                if (bits == 8)
                    std::copy(idx.begin(), idx.end(), out.begin());
                else
                    for (int x = 0; x < w; ++x)
                        out[size_t(x) >> 1] |=
                            (x & 1) ? idx[size_t(x)] : uint8_t(idx[size_t(x)] << 4);
                ok = Put(Stream, Progress, out.data(), out.size());
            }
            Progress.Step();
            if (Progress.Aborting) ok = IEFail(Progress, "BMP: aborted");
        }
        if (ok && rle) {
            const uint8_t eob[2] = {0, 1};
            ok = Put(Stream, Progress, eob, 2);
        }
    } else if (bits == 1) {
        // An ie1g picture as it is; otherwise two colours give their own palette, the darker
        // first, and any other count goes through the container's black-and-white conversion.
        TIEBitmap bw;
        const TIEBitmap* one = &source;
        std::array<TRGB, 2> map{TRGB{0, 0, 0}, TRGB{255, 255, 255}};
        bool twoColour = false;
        if (sf != ie1g) {
            twoColour = IETwoColours(source, IEGreyRoundedHalfEven, map[0], map[1]);
            if (!twoColour) {
                bw.Assign(source);
                bw.SetPixelFormat(ie1g);
                one = &bw;
            }
        }
        if (!writePalette(map.data(), 2)) return false;
        P = Stream.Position();
        TIEBitmap& pic = const_cast<TIEBitmap&>(*one);
        for (int y = h - 1; y >= 0 && ok; --y) {
            std::fill(out.begin(), out.end(), 0);
            const uint8_t* row = pic.GetScanLine(y);
            if (twoColour) {
                for (int x = 0; x < w; ++x)
                    if (!(colourAt(row, x, y) == map[0]))
                        out[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
            } else {
                std::memcpy(out.data(), row, (size_t(w) + 7) / 8);
            }
            ok = Put(Stream, Progress, out.data(), out.size());
            Progress.Step();
            if (Progress.Aborting) ok = IEFail(Progress, "BMP: aborted");
        }
    } else {
        P = Stream.Position();
        const TIEBitmap* a = bits == 32 ? source.GetAlphaChannelOpt() : nullptr;
        for (int y = h - 1; y >= 0 && ok; --y) {
            std::fill(out.begin(), out.end(), 0);
            const uint8_t* row = source.GetScanLine(y);
            const uint8_t* arow = a ? const_cast<TIEBitmap*>(a)->GetScanLine(y) : nullptr;
            for (int x = 0; x < w; ++x) {
                const TRGB c = colourAt(row, x, y);
                uint8_t* o = &out[size_t(x) * (bits / 8)];
                o[0] = c.b, o[1] = c.g, o[2] = c.r;
                if (bits == 32) o[3] = arow ? arow[x] : 255;
            }
            ok = Put(Stream, Progress, out.data(), out.size());
            Progress.Step();
            if (Progress.Aborting) ok = IEFail(Progress, "BMP: aborted");
        }
    }
    if (!ok) return false;

    // 6. Sizes into the headers; the file's sizes and offsets are 32-bit.
    const int64_t E = Stream.Position();
    if (E - S > IELimit32Bit)
        return IEFail(Progress, "BMP: ", E - S, " bytes exceed the format's 4 GiB");
    fh.FileSize = uint32_t(E - S);
    fh.PixelOffset = uint32_t(P - S);
    ih.BitCount = uint16_t(bits);
    ih.ImageSize = uint32_t(E - P);
    headers.clear();
    if (!encodeHeaders(headers)) return false;
    Stream.Seek(S, soBeginning);
    if (!Put(Stream, Progress, headers.data(), headers.size())) return false;
    Stream.Seek(E, soBeginning);
    return true;
}

bool IEReadBMP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra) {
    return ReadBMP(Stream, Bitmap, 0, Params, Progress, Extra.Preview, false, &Extra.AlphaMask,
                   !Params.BMP_HandleTransparency) &&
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
