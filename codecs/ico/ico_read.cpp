#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/ico/ico_format.h"
#include "codecs/png/png_codec.h"
#include "image/global_settings.h"
#include "io/byte_reader.h"

namespace tessaly {

namespace {

using namespace ico;

int DpiFromPelsPerMeter(int32_t Ppm, int Default) {
    const int dpi = int(std::nearbyint(double(Ppm) / 100.0 * 2.54));
    return dpi <= 0 ? Default : dpi;
}

// Bits per pixel told by a directory entry's colour count (0 when it tells nothing).
int BitsFromColourCount(int Colours) {
    switch (Colours) {
        case 2:
            return 1;
        case 16:
            return 4;
        case 255:
            return 8;
        default:
            return 0;
    }
}

}  // namespace

bool ico::ReadIconDirectory(TIEByteReader& R, TIconDirectory& Dir, TProgressRec& Progress) {
    Dir.Reserved = R.U16LE();
    Dir.Type = R.U16LE();
    const uint16_t count = R.U16LE();
    if (!R.Ok()) return IEFailShort(Progress, "ICO", R, "header");
    if (count == 0) return IEFail(Progress, "ICO: the directory holds no image");
    if (!R.Need(int64_t(count) * kDirEntrySize))
        return IEFailShort(Progress, "ICO", R, "directory of ", count, " entries");
    Dir.Entries.resize(count);
    for (TIconDirEntry& e : Dir.Entries) {
        e.Width = R.U8();
        e.Height = R.U8();
        e.Colours = R.U8();
        e.Reserved = R.U8();
        e.Planes = R.U16LE();
        e.BitCount = R.U16LE();
        e.Size = R.U32LE();
        e.Offset = R.U32LE();
    }
    return R.Ok();
}

bool ReadICO(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
             bool HeaderOnly, std::unique_ptr<TIEMask>* AlphaMask, bool Cursor) {
    const char* fmt = Cursor ? "CUR" : "ICO";
    const int64_t start = Stream.Position();
    TIEByteReader R(Stream, start);
    {
        char sig[2] = {};
        TIEByteReader peek(Stream, start, 2);
        if (peek.Read(sig, 2) && sig[0] == 'B' && sig[1] == 'M') {
            Stream.SetPosition(start);
            return ReadBMP(Stream, Bitmap, 0, Params, Progress, HeaderOnly, false, AlphaMask,
                           AlphaMask == nullptr);
        }
    }
    TIconDirectory dir;
    if (!ReadIconDirectory(R, dir, Progress)) return false;
    const int count = int(dir.Entries.size());
    const int index = Cursor ? Params.CUR_ImageIndex : Params.ICO_ImageIndex;
    if (index < 0 || index >= count)
        return IEFail(Progress, fmt, ": image ", index, " asked for, the directory holds ", count);
    Params.ImageCount = count;
    // The first 16 entries are listed in the parameters; further entries stay readable.
    Params.ICO_Sizes.fill(TIOICOSize{});
    Params.ICO_BitCount.fill(0);
    for (int i = 0; i < count && i < int(Params.ICO_Sizes.size()); ++i) {
        const TIconDirEntry& e = dir.Entries[size_t(i)];
        Params.ICO_Sizes[size_t(i)] = {e.Width ? e.Width : 256, e.Height ? e.Height : 256};
        int bits = Cursor ? 0 : e.BitCount;
        if (bits == 0) bits = BitsFromColourCount(e.Colours);
        Params.ICO_BitCount[size_t(i)] = bits ? bits : 24;
    }
    const TIconDirEntry& entry = dir.Entries[size_t(index)];
    if (Cursor) {
        Params.CUR_XHotSpot = entry.Planes;
        Params.CUR_YHotSpot = entry.BitCount;
    }
    if (int64_t(entry.Offset) + kInfoHeaderSize >= R.Size())
        return IEFail(Progress, fmt, ": image ", index, " at offset ", entry.Offset,
                      " lies beyond the file's ", R.Size(), " bytes");

    // A PNG stream goes to the PNG reader.
    R.Seek(entry.Offset);
    uint8_t sig[8] = {};
    R.Read(sig, 8);
    if (std::memcmp(sig, kPngSignature, 8) == 0) {
        Stream.SetPosition(start + entry.Offset);
        TIEReadExtra extra;
        extra.Preview = HeaderOnly;
        const bool ok = IEPNGReadEntry(Stream, Bitmap, Params, Progress, extra);
        Params.ImageCount = count;
        return ok;
    }

    // The bitmap's info header.
    R.Seek(entry.Offset);
    TIEByteReader H = R.Sub(kInfoHeaderSize);
    const uint32_t headerSize = H.U32LE();
    const int32_t hdrWidth = H.I32LE();
    const int32_t hdrHeight = H.I32LE();
    H.U16LE();  // planes
    const int hdrBits = H.U16LE();
    const uint32_t compression = H.U32LE();
    H.U32LE();  // image size
    const int32_t xppm = H.I32LE(), yppm = H.I32LE();
    const uint32_t clrUsed = H.U32LE();
    if (!H.Ok() || !R.Ok()) return IEFailShort(Progress, fmt, R, "bitmap header");
    // A version 5 header may place a colour profile (offset from the header) right after
    // the colour rows, where the mask would be.
    int64_t profileAt = -1;
    if (headerSize >= 124) {
        TIEByteReader V5(Stream, R.Base() + entry.Offset + 112, 8);
        const uint32_t at = V5.U32LE(), size = V5.U32LE();
        if (V5.Ok() && size > 0) profileAt = at;
    }
    if (headerSize < kInfoHeaderSize)
        return IEFail(Progress, fmt, ": bitmap header of ", headerSize, " bytes is too small");
    if (!R.Seek(int64_t(entry.Offset) + headerSize))
        return IEFailShort(Progress, fmt, R, "bitmap header of ", headerSize, " bytes");
    if (compression != 0)
        return IEFail(Progress, fmt, ": bitmap compression ", compression, " is not supported");

    int bits = hdrBits;
    if (bits == 0 && !Cursor) bits = entry.BitCount;
    if (bits == 0) bits = Cursor && entry.Colours == 255 ? 8 : BitsFromColourCount(entry.Colours);
    if (bits == 0) return IEFail(Progress, fmt, ": the image's bit depth is not given");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return IEFail(Progress, fmt, ": Unsupported pixel format (", bits, " bits per pixel)");

    // Size: the bitmap header's, which lays out the data (directories are found with a wrong
    // height, e.g. the doubled one); the directory's only when the header's is not sane.
    const bool topDown = hdrHeight < 0;
    const int64_t hdrW = hdrWidth, hdrH = std::abs(int64_t(hdrHeight)) / 2;
    int64_t w = entry.Width ? entry.Width : 256;
    int64_t h = entry.Height ? entry.Height : 256;
    if (hdrW > 0 && hdrH > 0 && hdrW < 2048 && hdrH < 2048) w = hdrW, h = hdrH;
    if (!IECheckImageSize(Progress, w, h)) return false;

    const TIEGlobalSettings& gs = IEGlobalSettings();
    Params.SetDpiX(DpiFromPelsPerMeter(xppm, gs.DefaultDPIX));
    Params.SetDpiY(DpiFromPelsPerMeter(yppm, gs.DefaultDPIY));
    Params.BitsPerSample = bits <= 8 ? bits : 8;
    Params.SamplesPerPixel = bits <= 8 ? 1 : bits == 32 ? 4 : 3;
    Params.Width = Params.OriginalWidth = int(w);
    Params.Height = Params.OriginalHeight = int(h);

    // Palette: the entries the header says are used, else 2^bits.
    std::array<TRGB, 256> lut{};
    Params.FreeColorMap();
    if (bits <= 8) {
        const uint32_t full = 1u << bits;
        const uint32_t n = clrUsed > 0 && clrUsed < full ? clrUsed : full;
        for (uint32_t i = 0; i < n; ++i) {
            lut[i].b = R.U8();
            lut[i].g = R.U8();
            lut[i].r = R.U8();
            R.U8();
        }
        if (!R.Ok()) return IEFailShort(Progress, fmt, R, "palette of ", n, " entries");
        Params.ColorMap.assign(lut.begin(), lut.begin() + n);
        Params.ColorMapCount = int(n);
    }
    if (HeaderOnly) return true;

    const int64_t xorRow = *IERowBytes(w, bits, 4), andRow = *IERowBytes(w, 1, 4);
    if (!R.Need(xorRow * h))
        return IEFailShort(Progress, fmt, R, "pixel data of ", w, " x ", h, " at ", bits, " bits");
    std::vector<uint8_t> xorData(size_t(xorRow * h)), andData;
    R.Read(xorData.data(), int64_t(xorData.size()));
    // The mask may be missing from a cut-short file, or give way to a colour profile: the
    // picture is then opaque.
    const int64_t maskAt = R.Position() - int64_t(entry.Offset);
    const bool profileInTheWay = profileAt >= 0 && profileAt < maskAt + andRow * h;
    if (!profileInTheWay && R.Remaining() >= andRow * h) {
        andData.resize(size_t(andRow * h));
        R.Read(andData.data(), int64_t(andData.size()));
    }

    const bool blackWhite = bits == 1 && lut[0] == TRGB{0, 0, 0} && lut[1] == TRGB{255, 255, 255};
    TIEPixelFormat format = ie24RGB;
    if (blackWhite)
        format = ie1g;
    else if ((bits == 4 || bits == 8) && Params.NativePixelFormat)
        format = ie8p;
    Bitmap.RemoveAlphaChannel(false);
    if (!Bitmap.Allocate(int(w), int(h), format))
        return IEFail(Progress, fmt, ": cannot allocate a picture of ", w, " x ", h);
    if (format == ie8p)
        for (int i = 0; i < 256; ++i) Bitmap.SetPalette(i, lut[size_t(i)]);
    std::vector<uint8_t> alpha(size_t(w * h), 255);
    const TRGB background = Cursor ? Params.CUR_Background : Params.ICO_Background;
    const bool backgroundWhite = background == TRGB{255, 255, 255};
    const TRGB inverse{uint8_t(255 - background.b), uint8_t(255 - background.g),
                       uint8_t(255 - background.r)};

    bool allZero = true;
    Progress.Begin(h);
    for (int64_t fileRow = 0; fileRow < h; ++fileRow) {
        const int y = int(topDown ? fileRow : h - 1 - fileRow);
        const uint8_t* src = xorData.data() + fileRow * xorRow;
        const uint8_t* mask = andData.empty() ? nullptr : andData.data() + fileRow * andRow;
        uint8_t* dst = Bitmap.GetScanLine(y);
        uint8_t* a = alpha.data() + size_t(y) * size_t(w);
        auto clear = [&](int64_t x) { return mask && (mask[x >> 3] >> (7 - (x & 7)) & 1); };
        for (int64_t x = 0; x < w; ++x) {
            const bool transparent = clear(x);
            if (bits == 32) {
                const uint8_t* p = src + x * 4;
                reinterpret_cast<TRGB*>(dst)[x] = TRGB{p[0], p[1], p[2]};
                a[x] = p[3];
                allZero &= p[3] == 0;
                continue;
            }
            if (transparent) a[x] = 0;
            if (bits == 24) {
                std::memcpy(dst + x * 3, src + x * 3, 3);
                continue;
            }
            int index;
            if (bits == 1)
                index = src[x >> 3] >> (7 - (x & 7)) & 1;
            else if (bits == 4)
                index = x & 1 ? src[x >> 1] & 0x0F : src[x >> 1] >> 4;
            else
                index = src[x];
            if (format == ie1g) {
                // A transparent pixel shows the background, or its inverse where the colour
                // bit is set.
                const bool white = transparent ? backgroundWhite != (index == 1) : index == 1;
                if (white)
                    dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
                else
                    dst[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
            } else if (format == ie8p) {
                dst[x] = uint8_t(index);
            } else {
                TRGB c = lut[size_t(index)];
                if (transparent) c = bits == 1 && index == 1 ? inverse : background;
                reinterpret_cast<TRGB*>(dst)[x] = c;
            }
        }
        Progress.Step();
        if (Progress.Aborting) return IEFail(Progress, fmt, ": aborted");
    }
    // 32-bit images whose alpha bytes are all zero carry their transparency in the mask.
    if (bits == 32 && allZero) {
        for (int64_t fileRow = 0; fileRow < h; ++fileRow) {
            const int y = int(topDown ? fileRow : h - 1 - fileRow);
            const uint8_t* mask = andData.empty() ? nullptr : andData.data() + fileRow * andRow;
            uint8_t* a = alpha.data() + size_t(y) * size_t(w);
            for (int64_t x = 0; x < w; ++x)
                a[x] = mask && (mask[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;
        }
    }
    if (AlphaMask && std::any_of(alpha.begin(), alpha.end(), [](uint8_t v) { return v != 255; })) {
        auto m = std::make_unique<TIEMask>();
        if (!m->AllocateBits(int(w), int(h), 8))
            return IEFail(Progress, fmt, ": cannot allocate an alpha mask of ", w, " x ", h);
        for (int y = 0; y < int(h); ++y)
            std::memcpy(m->GetScanLine(y), alpha.data() + size_t(y) * size_t(w), size_t(w));
        *AlphaMask = std::move(m);
    }
    return true;
}

bool IEReadICO(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra) {
    Bitmap.RemoveAlphaChannel(false);
    return ReadICO(Stream, Bitmap, Params, Progress, Extra.Preview, &Extra.AlphaMask, false);
}

bool IEReadCUR(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra) {
    Bitmap.RemoveAlphaChannel(false);
    return ReadICO(Stream, Bitmap, Params, Progress, Extra.Preview, &Extra.AlphaMask, true);
}

}  // namespace tessaly
