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

namespace {

// The bitmap info header of one directory entry, as far as the reader uses it.
struct TIconBitmapHeader {
    uint32_t HeaderSize = 0;
    int32_t Width = 0, Height = 0;  // Height covers the colour rows and the mask rows
    int Bits = 0;
    uint32_t Compression = 0;
    int32_t XPelsPerMeter = 0, YPelsPerMeter = 0;
    uint32_t ClrUsed = 0;
    // Offset from the header of a version 5 header's colour profile; -1 when there is none.
    int64_t ProfileAt = -1;
};

// One icon or cursor being read: the directory, the chosen entry and its bitmap. Each step
// fails through IEFail and returns false.
class TIconReader {
  public:
    TIconReader(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                bool Cursor)
        : fStream(Stream),
          fBitmap(Bitmap),
          fParams(Params),
          fProgress(Progress),
          fCursor(Cursor),
          fFmt(Cursor ? "CUR" : "ICO"),
          fStart(Stream.Position()),
          R(Stream, fStart) {}

    bool StartsWithBitmap();
    bool ReadBitmapFile(bool HeaderOnly, std::unique_ptr<TIEMask>* AlphaMask);
    bool ChooseEntry();
    bool IsPng();
    bool ReadPng(bool HeaderOnly);
    bool ReadBitmapHeader();
    bool DescribePicture();
    bool ReadPalette();
    bool ReadPixelData();
    bool ReadRows();
    bool HandOverAlpha(std::unique_ptr<TIEMask>* AlphaMask);

  private:
    void ListEntries();
    bool ChooseDepth();
    bool AllocatePicture();
    void ConvertRow(int64_t FileRow);
    void AlphaFromMask();
    int DestRow(int64_t FileRow) const { return int(fTopDown ? FileRow : fHeight - 1 - FileRow); }
    const uint8_t* MaskRow(int64_t FileRow) const {
        return fAndData.empty() ? nullptr : fAndData.data() + FileRow * fAndRow;
    }

    TIEStream& fStream;
    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;
    const bool fCursor;
    const char* const fFmt;
    const int64_t fStart;
    TIEByteReader R;

    TIconDirectory fDir;
    int fIndex = 0;
    const TIconDirEntry* fEntry = nullptr;
    TIconBitmapHeader fHeader;
    int fBits = 0;
    bool fTopDown = false;
    int64_t fWidth = 0, fHeight = 0;
    std::array<TRGB, 256> fLut{};
    int64_t fXorRow = 0, fAndRow = 0;
    std::vector<uint8_t> fXorData, fAndData;
    // Bytes of a mask the file ends inside of (-1: the mask is whole, or a profile stands in
    // its place).
    int64_t fMaskPresent = -1;

    TIEPixelFormat fFormat = ie24RGB;
    std::vector<uint8_t> fAlpha;
    TRGB fBackground{}, fInverse{};
    bool fBackgroundWhite = false;
    bool fAllZero = true;
};

// A file that is a plain bitmap (some icons are) goes to the bitmap reader.
bool TIconReader::StartsWithBitmap() {
    char sig[2] = {};
    TIEByteReader peek(fStream, fStart, 2);
    return peek.Read(sig, 2) && sig[0] == 'B' && sig[1] == 'M';
}

bool TIconReader::ReadBitmapFile(bool HeaderOnly, std::unique_ptr<TIEMask>* AlphaMask) {
    fStream.SetPosition(fStart);
    return ReadBMP(fStream, fBitmap, 0, fParams, fProgress, HeaderOnly, false, AlphaMask,
                   AlphaMask == nullptr);
}

// The directory into the parameters, and the entry asked for.
bool TIconReader::ChooseEntry() {
    if (!ReadIconDirectory(R, fDir, fProgress)) return false;
    const int count = int(fDir.Entries.size());
    fIndex = fCursor ? fParams.CUR_ImageIndex : fParams.ICO_ImageIndex;
    if (fIndex < 0 || fIndex >= count)
        return IEFail(fProgress, fFmt, ": image ", fIndex, " asked for, the directory holds ",
                      count);
    ListEntries();
    fEntry = &fDir.Entries[size_t(fIndex)];
    if (fCursor) {
        fParams.CUR_XHotSpot = fEntry->Planes;
        fParams.CUR_YHotSpot = fEntry->BitCount;
    }
    if (int64_t(fEntry->Offset) + kInfoHeaderSize >= R.Size())
        return IEFail(fProgress, fFmt, ": image ", fIndex, " at offset ", fEntry->Offset,
                      " lies beyond the file's ", R.Size(), " bytes");
    return true;
}

// The first 16 entries are listed in the parameters; further entries stay readable.
void TIconReader::ListEntries() {
    const int count = int(fDir.Entries.size());
    fParams.ImageCount = count;
    fParams.ICO_Sizes.fill(TIOICOSize{});
    fParams.ICO_BitCount.fill(0);
    for (int i = 0; i < count && i < int(fParams.ICO_Sizes.size()); ++i) {
        const TIconDirEntry& e = fDir.Entries[size_t(i)];
        fParams.ICO_Sizes[size_t(i)] = {e.Width ? e.Width : 256, e.Height ? e.Height : 256};
        int bits = fCursor ? 0 : e.BitCount;
        if (bits == 0) bits = BitsFromColourCount(e.Colours);
        fParams.ICO_BitCount[size_t(i)] = bits ? bits : 24;
    }
}

bool TIconReader::IsPng() {
    R.Seek(fEntry->Offset);
    uint8_t sig[8] = {};
    R.Read(sig, 8);
    return std::memcmp(sig, kPngSignature, 8) == 0;
}

// A PNG stream goes to the PNG reader.
bool TIconReader::ReadPng(bool HeaderOnly) {
    fStream.SetPosition(fStart + fEntry->Offset);
    TIEReadExtra extra;
    extra.Preview = HeaderOnly;
    const bool ok = IEPNGReadEntry(fStream, fBitmap, fParams, fProgress, extra);
    fParams.ImageCount = int(fDir.Entries.size());
    return ok;
}

// The entry's bitmap info header, and the depth it is read at.
bool TIconReader::ReadBitmapHeader() {
    R.Seek(fEntry->Offset);
    TIEByteReader H = R.Sub(kInfoHeaderSize);
    TIconBitmapHeader& hdr = fHeader;
    hdr.HeaderSize = H.U32LE();
    hdr.Width = H.I32LE();
    hdr.Height = H.I32LE();
    H.U16LE();  // planes
    hdr.Bits = H.U16LE();
    hdr.Compression = H.U32LE();
    H.U32LE();  // image size
    hdr.XPelsPerMeter = H.I32LE(), hdr.YPelsPerMeter = H.I32LE();
    hdr.ClrUsed = H.U32LE();
    if (!H.Ok() || !R.Ok()) return IEFailShort(fProgress, fFmt, R, "bitmap header");
    // A version 5 header may place a colour profile (offset from the header) right after
    // the colour rows, where the mask would be.
    if (hdr.HeaderSize >= 124) {
        TIEByteReader V5(fStream, R.Base() + fEntry->Offset + 112, 8);
        const uint32_t at = V5.U32LE(), size = V5.U32LE();
        if (V5.Ok() && size > 0) hdr.ProfileAt = at;
    }
    if (hdr.HeaderSize < kInfoHeaderSize)
        return IEFail(fProgress, fFmt, ": bitmap header of ", hdr.HeaderSize,
                      " bytes is too small");
    if (!R.Seek(int64_t(fEntry->Offset) + hdr.HeaderSize))
        return IEFailShort(fProgress, fFmt, R, "bitmap header of ", hdr.HeaderSize, " bytes");
    if (hdr.Compression != 0)
        return IEFail(fProgress, fFmt, ": bitmap compression ", hdr.Compression,
                      " is not supported");
    return ChooseDepth();
}

// The header's depth; the directory's when the header gives none.
bool TIconReader::ChooseDepth() {
    int bits = fHeader.Bits;
    if (bits == 0 && !fCursor) bits = fEntry->BitCount;
    if (bits == 0)
        bits = fCursor && fEntry->Colours == 255 ? 8 : BitsFromColourCount(fEntry->Colours);
    if (bits == 0) return IEFail(fProgress, fFmt, ": the image's bit depth is not given");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return IEFail(fProgress, fFmt, ": Unsupported pixel format (", bits, " bits per pixel)");
    fBits = bits;
    return true;
}

// Size, resolution and depth into the parameters.
bool TIconReader::DescribePicture() {
    // Size: the bitmap header's, which lays out the data (directories are found with a wrong
    // height, e.g. the doubled one); the directory's only when the header's is not sane.
    fTopDown = fHeader.Height < 0;
    const int64_t hdrW = fHeader.Width, hdrH = std::abs(int64_t(fHeader.Height)) / 2;
    int64_t w = fEntry->Width ? fEntry->Width : 256;
    int64_t h = fEntry->Height ? fEntry->Height : 256;
    if (hdrW > 0 && hdrH > 0 && hdrW < 2048 && hdrH < 2048) w = hdrW, h = hdrH;
    if (!IECheckLoadBudget(fProgress, {w, h, IEPictureBits(ie24RGB, true)})) return false;
    fWidth = w, fHeight = h;

    const TIEGlobalSettings& gs = IEGlobalSettings();
    fParams.SetDpiX(DpiFromPelsPerMeter(fHeader.XPelsPerMeter, gs.DefaultDPIX));
    fParams.SetDpiY(DpiFromPelsPerMeter(fHeader.YPelsPerMeter, gs.DefaultDPIY));
    fParams.BitsPerSample = fBits <= 8 ? fBits : 8;
    fParams.SamplesPerPixel = fBits <= 8 ? 1 : fBits == 32 ? 4 : 3;
    fParams.Width = fParams.OriginalWidth = int(w);
    fParams.Height = fParams.OriginalHeight = int(h);
    return true;
}

// Palette: the entries the header says are used, else 2^bits.
bool TIconReader::ReadPalette() {
    fParams.FreeColorMap();
    if (fBits > 8) return true;
    const uint32_t full = 1u << fBits;
    const uint32_t n = fHeader.ClrUsed > 0 && fHeader.ClrUsed < full ? fHeader.ClrUsed : full;
    for (uint32_t i = 0; i < n; ++i) {
        fLut[i].b = R.U8();
        fLut[i].g = R.U8();
        fLut[i].r = R.U8();
        R.U8();
    }
    if (!R.Ok()) return IEFailShort(fProgress, fFmt, R, "palette of ", n, " entries");
    fParams.ColorMap.assign(fLut.begin(), fLut.begin() + n);
    fParams.ColorMapCount = int(n);
    return true;
}

// The colour rows, which must be there, and the mask rows, which may not be.
bool TIconReader::ReadPixelData() {
    const int64_t w = fWidth, h = fHeight;
    fXorRow = *IERowBytes(w, fBits, 4), fAndRow = *IERowBytes(w, 1, 4);
    if (!R.Need(fXorRow * h))
        return IEFailShort(fProgress, fFmt, R, "pixel data of ", w, " x ", h, " at ", fBits,
                           " bits");
    fXorData.resize(size_t(fXorRow * h));
    R.Read(fXorData.data(), int64_t(fXorData.size()));
    // The mask may be missing from a cut-short file, or give way to a colour profile: the
    // picture is then opaque.
    const int64_t maskAt = R.Position() - int64_t(fEntry->Offset);
    const bool profileInTheWay = fHeader.ProfileAt >= 0 && fHeader.ProfileAt < maskAt + fAndRow * h;
    if (!profileInTheWay && R.Remaining() >= fAndRow * h) {
        fAndData.resize(size_t(fAndRow * h));
        R.Read(fAndData.data(), int64_t(fAndData.size()));
    } else if (!profileInTheWay) {
        fMaskPresent = std::max<int64_t>(R.Remaining(), 0);
    }
    return true;
}

bool TIconReader::AllocatePicture() {
    const bool blackWhite =
        fBits == 1 && fLut[0] == TRGB{0, 0, 0} && fLut[1] == TRGB{255, 255, 255};
    fFormat = ie24RGB;
    if (blackWhite)
        fFormat = ie1g;
    else if ((fBits == 4 || fBits == 8) && fParams.NativePixelFormat)
        fFormat = ie8p;
    fBitmap.RemoveAlphaChannel(false);
    if (!fBitmap.Allocate(int(fWidth), int(fHeight), fFormat))
        return IEFail(fProgress, fFmt, ": cannot allocate a picture of ", fWidth, " x ", fHeight);
    if (fFormat == ie8p)
        for (int i = 0; i < 256; ++i) fBitmap.SetPalette(i, fLut[size_t(i)]);
    fAlpha.assign(size_t(fWidth * fHeight), 255);
    fBackground = fCursor ? fParams.CUR_Background : fParams.ICO_Background;
    fBackgroundWhite = fBackground == TRGB{255, 255, 255};
    fInverse = TRGB{uint8_t(255 - fBackground.b), uint8_t(255 - fBackground.g),
                    uint8_t(255 - fBackground.r)};
    return true;
}

// One stored row into the picture and the alpha plane.
void TIconReader::ConvertRow(int64_t FileRow) {
    const int64_t w = fWidth;
    const int bits = fBits;
    const int y = DestRow(FileRow);
    const uint8_t* src = fXorData.data() + FileRow * fXorRow;
    const uint8_t* mask = MaskRow(FileRow);
    uint8_t* dst = fBitmap.GetScanLine(y);
    uint8_t* a = fAlpha.data() + size_t(y) * size_t(w);
    auto clear = [&](int64_t x) { return mask && (mask[x >> 3] >> (7 - (x & 7)) & 1); };
    for (int64_t x = 0; x < w; ++x) {
        const bool transparent = clear(x);
        if (bits == 32) {
            const uint8_t* p = src + x * 4;
            reinterpret_cast<TRGB*>(dst)[x] = TRGB{p[0], p[1], p[2]};
            a[x] = p[3];
            fAllZero &= p[3] == 0;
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
        if (fFormat == ie1g) {
            // A transparent pixel shows the background, or its inverse where the colour
            // bit is set.
            const bool white = transparent ? fBackgroundWhite != (index == 1) : index == 1;
            if (white)
                dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
            else
                dst[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        } else if (fFormat == ie8p) {
            dst[x] = uint8_t(index);
        } else {
            TRGB c = fLut[size_t(index)];
            if (transparent) c = bits == 1 && index == 1 ? fInverse : fBackground;
            reinterpret_cast<TRGB*>(dst)[x] = c;
        }
    }
}

bool TIconReader::ReadRows() {
    if (!AllocatePicture()) return false;
    fProgress.Begin(fHeight);
    for (int64_t fileRow = 0; fileRow < fHeight; ++fileRow) {
        ConvertRow(fileRow);
        fProgress.Step();
        if (fProgress.Aborting) return IEFail(fProgress, fFmt, ": aborted");
    }
    // 32-bit images whose alpha bytes are all zero carry their transparency in the mask.
    if (fBits == 32 && fAllZero) AlphaFromMask();
    // A mask the picture needs but the file does not hold whole: the picture is kept, opaque.
    if (fMaskPresent >= 0 && (fBits < 32 || fAllZero))
        IEWarn(fProgress, fFmt, ": the transparency mask is cut short (", fMaskPresent, " of ",
               fAndRow * fHeight, " bytes in the file); the picture is drawn opaque");
    return true;
}

void TIconReader::AlphaFromMask() {
    const int64_t w = fWidth;
    for (int64_t fileRow = 0; fileRow < fHeight; ++fileRow) {
        const uint8_t* mask = MaskRow(fileRow);
        uint8_t* a = fAlpha.data() + size_t(DestRow(fileRow)) * size_t(w);
        for (int64_t x = 0; x < w; ++x)
            a[x] = mask && (mask[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;
    }
}

// The alpha plane as an 8-bit mask, when any pixel is not opaque.
bool TIconReader::HandOverAlpha(std::unique_ptr<TIEMask>* AlphaMask) {
    if (!AlphaMask || std::all_of(fAlpha.begin(), fAlpha.end(), [](uint8_t v) { return v == 255; }))
        return true;
    const int w = int(fWidth), h = int(fHeight);
    auto m = std::make_unique<TIEMask>();
    if (!m->AllocateBits(w, h, 8))
        return IEFail(fProgress, fFmt, ": cannot allocate an alpha mask of ", fWidth, " x ",
                      fHeight);
    for (int y = 0; y < h; ++y)
        std::memcpy(m->GetScanLine(y), fAlpha.data() + size_t(y) * size_t(w), size_t(w));
    *AlphaMask = std::move(m);
    return true;
}

}  // namespace

bool ReadICO(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
             bool HeaderOnly, std::unique_ptr<TIEMask>* AlphaMask, bool Cursor) {
    TIconReader reader(Stream, Bitmap, Params, Progress, Cursor);
    if (reader.StartsWithBitmap()) return reader.ReadBitmapFile(HeaderOnly, AlphaMask);
    if (!reader.ChooseEntry()) return false;
    if (reader.IsPng()) return reader.ReadPng(HeaderOnly);
    if (!reader.ReadBitmapHeader() || !reader.DescribePicture() || !reader.ReadPalette())
        return false;
    if (HeaderOnly) return true;
    return reader.ReadPixelData() && reader.ReadRows() && reader.HandOverAlpha(AlphaMask);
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
