/*
 * Encodes a picture as an icon file. WriteICO brings the source to ie1g or ie24RGB, takes the
 * image list from the leading ICO_Sizes entries, and resamples a fresh copy of the source for each
 * one. MakeImage encodes each copy into its own buffer and fills its directory entry, all but the
 * offset. The header, the directory with running offsets, and the images are then joined in memory
 * and handed to the stream in one write. Progress.SavedWidth/SavedHeight end up holding the
 * largest image, and Params.ColorMap the palette of the last 4- or 8-bit image.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/bmp/bmp_format.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/ico/ico_format.h"
#include "image/global_settings.h"
#include "image/quantizer.h"
#include "io/byte_writer.h"
#include "io/picture_io.h"

namespace tessaly {

namespace {

using namespace ico;

// Bounds the scan of ICO_Sizes; the scan also stops at the first width below 1.
constexpr int kMaxEntries = 16;
constexpr int kMaxSide = 256;   // the directory's size bytes hold 1 to 256
constexpr int kFilterNone = 0;  // rfNone: black-and-white pictures are resized without blending

// The depth an ICO_BitCount value asks for; 0 takes the parameters' depth.
int EntryBits(int BitCount, const TIOParams& Params) {
    // For example, 8 bits per sample × 3 samples gives 24, and 8 × 1 gives 8.
    if (BitCount == 0) BitCount = Params.BitsPerSample * Params.SamplesPerPixel;
    switch (BitCount) {
        case 1:
        case 4:
        case 8:
        case 32:
            return BitCount;
        default:
            // Any other depth, such as 16 or 2, is written at 24 bits.
            return 24;
    }
}

// A size fitted into 256 x 256, keeping its proportions.
void FitSide(int& W, int& H) {
    if (W <= kMaxSide && H <= kMaxSide) return;
    // For example, 512 x 300 gives a scale of 0.5, hence 256 x 150; 1000 x 3 gives 256 x 1,
    // because the clamp keeps each side at least 1.
    const double scale = double(kMaxSide) / std::max(W, H);
    W = std::clamp(int(std::lround(W * scale)), 1, kMaxSide);
    H = std::clamp(int(std::lround(H * scale)), 1, kMaxSide);
}

// One image: the info header, the palette, the colour rows and the mask rows, bottom-up.
// Fills the directory entry except its offset.
bool MakeImage(TIEBitmap& Image, int Bits, TIOParams& Params, std::vector<uint8_t>& Out,
               TIconDirEntry& Entry, TProgressRec& Progress) {
    const int w = Image.Width(), h = Image.Height();
    const TIEBitmap* alpha = Image.GetAlphaChannelOpt();
    // Any alpha below 255 counts as transparent, so below 32 bits partial transparency becomes
    // fully clear in the mask.
    auto transparent = [&](int x, int y) { return alpha && alpha->GetScanLine(y)[x] != 255; };
    // Colour and mask rows are each padded to a multiple of 4 bytes.
    const int64_t xorRow = *IERowBytes(w, Bits, 4), andRow = *IERowBytes(w, 1, 4);

    std::array<TRGB, 256> palette{};
    int paletteSize = 0;
    std::vector<uint8_t> xorData(size_t(xorRow * h), 0);
    if (Bits == 1) {
        if (Image.PixelFormat() != ie1g) {
            IEWarnColoursReduced(Progress, "ICO", IECountColors(Image), 2);
            Image.SetPixelFormat(ie1g);
        }
        // Entry 0 stays black from the zeroed array, so the palette is black then white, which is
        // the pair the reader loads back as ie1g.
        palette[1] = TRGB{255, 255, 255};
        paletteSize = 2;
        // Only the packed pixel bytes are copied; the padding stays zero. Row y goes to file row
        // h-1-y because the rows are stored bottom-up.
        for (int y = 0; y < h; ++y)
            std::memcpy(xorData.data() + (h - 1 - y) * xorRow, Image.GetScanLine(y),
                        (size_t(w) + 7) / 8);
    } else if (Bits == 4 || Bits == 8) {
        // The quantizer works on 24-bit pixels.
        if (Image.PixelFormat() != ie24RGB) Image.SetPixelFormat(ie24RGB);
        paletteSize = 1 << Bits;
        // Entry 0 is black and stands for transparent pixels; the colours follow it.
        TIEQuantizer quantizer(Image, palette.data() + 1, paletteSize - 1, 255);
        IEWarnColoursReduced(Progress, "ICO", quantizer.SourceColors(), quantizer.PaletteSize());
        for (int y = 0; y < h; ++y) {
            const TRGB* src = reinterpret_cast<const TRGB*>(Image.GetScanLine(y));
            uint8_t* dst = xorData.data() + (h - 1 - y) * xorRow;
            for (int x = 0; x < w; ++x) {
                // For example, quantizer index 3 is stored as 4, and a transparent pixel as 0.
                const int index = transparent(x, y) ? 0 : quantizer.GetRGBIndex(src[x]) + 1;
                if (Bits == 8)
                    dst[x] = uint8_t(index);
                else
                    dst[x >> 1] |= uint8_t(x & 1 ? index : index << 4);
            }
        }
        // Each 4- or 8-bit image overwrites the parameters' palette.
        Params.ColorMap.assign(palette.begin(), palette.begin() + paletteSize);
        Params.ColorMapCount = paletteSize;
    } else {
        if (Image.PixelFormat() != ie24RGB) Image.SetPixelFormat(ie24RGB);
        for (int y = 0; y < h; ++y) {
            const TRGB* src = reinterpret_cast<const TRGB*>(Image.GetScanLine(y));
            uint8_t* dst = xorData.data() + (h - 1 - y) * xorRow;
            for (int x = 0; x < w; ++x) {
                if (Bits == 32) {
                    // Bytes are stored in B, G, R order, with the alpha byte last (255 without an
                    // alpha channel); the mask below is still written.
                    const uint8_t px[4] = {src[x].b, src[x].g, src[x].r,
                                           alpha ? alpha->GetScanLine(y)[x] : uint8_t(255)};
                    std::memcpy(dst + x * 4, px, 4);
                } else if (!transparent(x, y)) {
                    // Transparent pixels stay black: the screen shows through them unchanged.
                    std::memcpy(dst + x * 3, &src[x], 3);
                }
            }
        }
    }
    // A set mask bit marks a transparent pixel, with rows bottom-up as in the colour data. Without
    // an alpha channel every bit stays 0, so the image is opaque.
    std::vector<uint8_t> andData(size_t(andRow * h), 0);
    for (int y = 0; y < h && alpha; ++y)
        for (int x = 0; x < w; ++x)
            if (transparent(x, y))
                andData[size_t((h - 1 - y) * andRow + (x >> 3))] |= uint8_t(0x80 >> (x & 7));

    TIEByteWriter W(Out, IELimit32Bit);
    W.U32LE(kInfoHeaderSize);
    W.U32LE(w);
    // The height counts both the colour rows and the mask rows, so a 32 x 32 image records 64.
    W.U32LE(int64_t(h) * 2);  // the colour rows and the mask rows
    W.U16LE(1);
    W.U16LE(Bits);
    W.U32LE(0);
    // For example, 32 x 32 at 8 bits gives 32·32 + 4·32 = 1152; at 24 and 32 bits the field is 0.
    W.U32LE(Bits <= 8 ? xorRow * h + andRow * h : 0);
    W.I32LE(bmp::PelsPerMeterFromDpi(Params.DpiX()));
    W.I32LE(bmp::PelsPerMeterFromDpi(Params.DpiY()));
    // Colours used is 0, so the full palette of 2^bits entries is written and read back.
    W.U32LE(0);
    W.U32LE(0);
    for (int i = 0; i < paletteSize; ++i) {
        const TRGB c = palette[size_t(i)];
        W.Bytes(std::array<uint8_t, 4>{c.b, c.g, c.r, 0});
    }
    W.Bytes(xorData);
    W.Bytes(andData);
    if (!W.Ok()) return IEFailWrite(Progress, "ICO", W);

    // FitSide keeps sides at 256 or below, so only 256 wraps, and it wraps to 0.
    Entry.Width = uint8_t(w & 0xFF);  // 256 is stored as 0
    Entry.Height = uint8_t(h & 0xFF);
    // 8 bits is stored as 255, the count the reader maps back to 8 bits.
    Entry.Colours = Bits == 1 ? 2 : Bits == 4 ? 16 : Bits == 8 ? 255 : 0;
    // Palette depths are told by the colour byte, with planes and bit count 0; above 8 bits the
    // entry carries planes 1 and the bit count.
    Entry.Planes = Bits > 8 ? 1 : 0;
    Entry.BitCount = Bits > 8 ? uint16_t(Bits) : 0;
    // This is the whole image: the 40-byte header, 4 bytes per palette entry, the colour rows and
    // the mask rows.
    Entry.Size = uint32_t(W.Position());
    return true;
}

}  // namespace

bool WriteICO(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    Progress.Report(0);
    if (Progress.Aborting) return false;
    if (Bitmap.IsEmpty()) return IEFail(Progress, "ICO: the picture is empty");

    // The source: ie1g or ie24RGB (a copy when the picture is in another layout).
    TIEBitmap converted;
    TIEBitmap* source = &Bitmap;
    // The copy goes into converted, so the caller's picture is never converted.
    if (Bitmap.PixelFormat() != ie24RGB && Bitmap.PixelFormat() != ie1g) {
        converted.Assign(Bitmap);
        converted.SetPixelFormat(ie24RGB);
        source = &converted;
    }
    int count = 0;
    while (count < kMaxEntries && Params.ICO_Sizes[size_t(count)].ww >= 1) ++count;
    if (count == 0) {
        // One image of the picture's own size and depth.
        Params.ICO_Sizes[0] = {source->Width(), source->Height()};
        Params.ICO_BitCount[0] = source->PixelFormat() == ie1g ? 1 : 24;
        count = 1;
    }
    // For a black-and-white source the product of these is 1, so an ICO_BitCount of 0 picks 1 bit.
    if (source->PixelFormat() != ie24RGB) Params.BitsPerSample = Params.SamplesPerPixel = 1;
    // Cleared here so that a file without 4- or 8-bit images leaves no palette behind.
    Params.FreeColorMap();

    std::vector<std::vector<uint8_t>> images(static_cast<size_t>(count));
    std::vector<TIconDirEntry> entries(static_cast<size_t>(count));
    const int filter = IEGlobalSettings().DefaultResampleFilter;
    for (int i = 0; i < count; ++i) {
        // For example, with 4 images the reports are 0, 25, 50 and 75 before the final 100.
        Progress.Report(int(100.0 / count * i));
        if (Progress.Aborting) return IEFail(Progress, "ICO: aborted");
        int w = Params.ICO_Sizes[size_t(i)].ww, h = Params.ICO_Sizes[size_t(i)].hh;
        // A height below 1 makes the image square.
        if (h < 1) h = w;
        const int askedW = w, askedH = h;
        FitSide(w, h);
        if (w != askedW || h != askedH)
            IEWarn(Progress, "ICO: ", askedW, " x ", askedH, " reduced to ", w, " x ", h,
                   ", the largest size of an icon");
        // The size reported for the file: its largest image.
        if (int64_t(w) * h > int64_t(Progress.SavedWidth) * Progress.SavedHeight) {
            Progress.SavedWidth = w;
            Progress.SavedHeight = h;
        }
        TIEBitmap image;
        // A fresh copy for each entry keeps resampling from compounding across sizes and leaves
        // the source alone.
        image.Assign(*source);
        if (!IEResample(image, w, h, image.PixelFormat() == ie1g ? kFilterNone : filter))
            return IEFail(Progress, "ICO: cannot resample the picture to ", w, " x ", h,
                          " (no resampler installed)");
        // MakeImage may change the copy's pixel format; the source keeps its own.
        if (!MakeImage(image, EntryBits(Params.ICO_BitCount[size_t(i)], Params), Params,
                       images[size_t(i)], entries[size_t(i)], Progress))
            return false;
    }

    // The header, the directory (each image's offset follows the one before it), the images.
    std::vector<uint8_t> file;
    TIEByteWriter W(file, IELimit32Bit);
    W.U16LE(0);
    W.U16LE(1);
    W.U16LE(count);
    // The first image starts right after the directory; for example, 3 images start at 6 + 48 =
    // 54.
    int64_t offset = kHeaderSize + int64_t(kDirEntrySize) * count;
    for (int i = 0; i < count; ++i) {
        const TIconDirEntry& e = entries[size_t(i)];
        W.Bytes(std::array<uint8_t, 4>{e.Width, e.Height, e.Colours, 0});
        W.U16LE(e.Planes);
        W.U16LE(e.BitCount);
        W.U32LE(e.Size);
        W.U32LE(offset);
        // Each image's offset is the previous offset plus that image's size.
        offset += e.Size;
    }
    for (const std::vector<uint8_t>& image : images) W.Bytes(image);
    if (!W.Ok()) return IEFailWrite(Progress, "ICO", W);
    // The whole file is built in memory, so one short write fails the save.
    if (Stream.Write(file.data(), file.size()) != file.size())
        return IEFail(Progress, "ICO: short write of ", file.size(), " bytes");
    Progress.Report(100);
    return true;
}

bool IEWriteICO(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return WriteICO(Stream, Bitmap, Params, Progress);
}

}  // namespace tessaly
