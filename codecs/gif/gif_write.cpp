#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_lzw.h"
#include "image/quantizer.h"
#include "io/byte_writer.h"

namespace tessaly {

namespace {

constexpr size_t kPacketSize = 254;   // bytes of LZW data per sub-block
constexpr size_t kMaxSubBlock = 255;  // longest comment sub-block

int Grey(TRGB c) { return c.r * 21 + c.g * 71 + c.b * 8; }

// The first of Count entries nearest to Colour by the sum of the channel differences.
int NearestEntry(const TRGB* Palette, int Count, TRGB Colour) {
    int best = 1000, index = 0;
    for (int i = 0; i < Count; ++i) {
        const int d = std::abs(Palette[i].r - Colour.r) + std::abs(Palette[i].g - Colour.g) +
                      std::abs(Palette[i].b - Colour.b);
        if (d < best) best = d, index = i;
    }
    return index;
}

// Rows in the order the file stores them: interlaced pictures in four passes.
std::vector<int> FileRowOrder(int Height, bool Interlaced) {
    std::vector<int> rows;
    rows.reserve(size_t(Height));
    if (!Interlaced) {
        for (int y = 0; y < Height; ++y) rows.push_back(y);
        return rows;
    }
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < Height; y += kStep[pass]) rows.push_back(y);
    return rows;
}

}  // namespace

bool WriteGIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    Progress.Report(0);
    if (Progress.Aborting) return false;
    const int w = Bitmap.Width(), h = Bitmap.Height();
    if (Bitmap.IsEmpty() || w <= 0 || h <= 0) return IEFail(Progress, "GIF: the picture is empty");
    if (w > 65535 || h > 65535)
        return IEFail(Progress, "GIF: picture ", w, " x ", h, " exceeds 65535 pixels on a side");

    if (Params.BitsPerSample > 8) Params.BitsPerSample = 8;
    int bits = Params.BitsPerSample >= 1 ? Params.BitsPerSample : 8;
    TIEBitmap* alpha = Bitmap.GetAlphaChannelOpt();
    // One bit has no room for a transparent entry beside black and white: such a picture is
    // written with a 4-entry table, the last entry transparent.
    const bool twoLevel = bits == 1;
    if (twoLevel && alpha) bits = 2;

    // The source the indices come from: ie1g for the two-level file, ie8p or ie24RGB else.
    TIEBitmap converted;
    TIEBitmap* source = &Bitmap;
    const TIEPixelFormat pf = Bitmap.PixelFormat();
    int colours = 1 << bits;
    if (alpha) {
        --colours;
        Params.GIF_FlagTranspColor = true;
    }
    std::array<TRGB, 256> palette{};  // entries not filled stay black
    std::vector<uint8_t> indices(size_t(w) * size_t(h));
    int backgroundIndex = 0, transparentIndex = 0;

    if (twoLevel) {
        // Black and white, the darker colour black: two colours map directly, any other
        // picture goes through the container's black-and-white conversion.
        std::array<TRGB, 2> found{};
        int count = 0;
        if (pf != ie1g) {
            for (int y = 0; y < h && count <= 2; ++y)
                for (int x = 0; x < w; ++x) {
                    const TRGB c = Bitmap.GetPixels(x, y);
                    if ((count >= 1 && c == found[0]) || (count >= 2 && c == found[1])) continue;
                    if (count == 2) {
                        count = 3;
                        break;
                    }
                    found[size_t(count++)] = c;
                }
            if (count != 2) {
                converted.Assign(Bitmap);
                converted.SetPixelFormat(ie1g);
                source = &converted;
            }
        }
        const bool direct = pf != ie1g && count == 2;
        const TRGB lighter = Grey(found[1]) >= Grey(found[0]) ? found[1] : found[0];
        for (int y = 0; y < h; ++y) {
            uint8_t* dst = indices.data() + size_t(y) * size_t(w);
            const uint8_t* row = source->GetScanLine(y);
            const uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
            for (int x = 0; x < w; ++x) {
                if (a && a[x] != 255)
                    dst[x] = uint8_t(colours);
                else if (direct)
                    dst[x] = Bitmap.GetPixels(x, y) == lighter ? 1 : 0;
                else
                    dst[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
            }
        }
        palette[1] = TRGB{255, 255, 255};
        backgroundIndex = NearestEntry(palette.data(), 2, Params.GIF_Background);
        transparentIndex =
            alpha ? colours : NearestEntry(palette.data(), 2, Params.GIF_TranspColor);
    } else {
        // A palette picture keeps its indices when they all fit below the colour count (and
        // so below a reserved transparent entry); otherwise it is reduced like a colour one.
        bool keepIndices = pf == ie8p;
        for (int y = 0; y < h && keepIndices; ++y) {
            const uint8_t* row = Bitmap.GetScanLine(y);
            keepIndices = std::all_of(row, row + w, [&](uint8_t i) { return i < colours; });
        }
        if (!keepIndices && pf != ie24RGB) {
            converted.Assign(Bitmap);
            converted.RemoveAlphaChannel(false);
            converted.SetPixelFormat(ie24RGB);
            source = &converted;
        }
        TIEQuantizer quantizer(*source, palette.data(), colours, 255);
        for (int y = 0; y < h; ++y) {
            uint8_t* dst = indices.data() + size_t(y) * size_t(w);
            const uint8_t* row = source->GetScanLine(y);
            const uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
            const TRGB* px = reinterpret_cast<const TRGB*>(row);
            for (int x = 0; x < w; ++x) {
                if (a && a[x] != 255)
                    dst[x] = uint8_t(colours);
                else if (keepIndices)
                    dst[x] = row[x];
                else
                    dst[x] = uint8_t(quantizer.GetRGBIndex(px[x]));
            }
        }
        if (keepIndices) {
            backgroundIndex = NearestEntry(palette.data(), colours, Params.GIF_Background);
            transparentIndex = NearestEntry(palette.data(), colours, Params.GIF_TranspColor);
        } else {
            backgroundIndex = quantizer.GetRGBIndex(Params.GIF_Background);
            transparentIndex = quantizer.GetRGBIndex(Params.GIF_TranspColor);
        }
        if (alpha) transparentIndex = colours;
    }
    converted.Clear();
    Progress.Report(30);
    if (Progress.Aborting) return false;

    TIEByteWriter out(Stream);
    // Header: the version padded from "GIF89a" when shorter than 6 characters.
    std::string version = Params.GIF_Version.substr(0, 6);
    if (version.size() < 6) version += std::string("GIF89a").substr(version.size());
    out.Bytes(version.data(), 6);
    out.U16LE(w);
    out.U16LE(h);
    const int b = bits - 1;
    out.U8(0x80 + b * 16 + b);
    out.U8(backgroundIndex);
    out.U8(0);
    const int tableEntries = 1 << bits;
    for (int i = 0; i < tableEntries; ++i) {
        const uint8_t rgb[3] = {palette[size_t(i)].r, palette[size_t(i)].g, palette[size_t(i)].b};
        out.Bytes(rgb, 3);
    }

    // Graphic control extension.
    const uint8_t control[4] = {
        0x21, 0xF9, 4,
        uint8_t((Params.GIF_FlagTranspColor ? 1 : 0) | ((int(Params.GIF_Action) & 7) << 2))};
    out.Bytes(control, 4);
    out.U16LE(Params.GIF_DelayTime & 0xFFFF);  // hundredths of a second: the low 16 bits kept
    out.U8(transparentIndex);
    out.U8(0);

    // Image descriptor.
    out.U8(0x2C);
    out.U16LE(Params.GIF_XPos);
    out.U16LE(Params.GIF_YPos);
    out.U16LE(w);
    out.U16LE(h);
    out.U8(Params.GIF_Interlaced ? 0x40 : 0);
    Progress.Report(70);
    if (Progress.Aborting) return false;

    // Pixel data in file row order, coded, then cut into sub-blocks.
    const int codeSize = std::max(bits, 2);
    std::vector<uint8_t> ordered;
    const std::vector<uint8_t>* pixels = &indices;
    if (Params.GIF_Interlaced) {
        ordered.resize(indices.size());
        size_t at = 0;
        for (int y : FileRowOrder(h, true)) {
            std::memcpy(ordered.data() + at, indices.data() + size_t(y) * size_t(w), size_t(w));
            at += size_t(w);
        }
        pixels = &ordered;
    }
    std::vector<uint8_t> codes;
    const TIEGIFLZWCompFunc compress =
        Params.GIF_LZWCompFunc ? Params.GIF_LZWCompFunc : GIFLZWCompress;
    compress(*pixels, codeSize, codes);
    ordered = {};
    indices = {};
    out.U8(codeSize);
    for (size_t at = 0; at < codes.size(); at += kPacketSize) {
        const size_t n = std::min(kPacketSize, codes.size() - at);
        out.U8(n);
        out.Bytes(codes.data() + at, n);
    }
    out.U8(0);

    // Comment extension: each line in sub-blocks of up to 255 bytes; an empty line has
    // no sub-block (a zero length would end the extension).
    out.U8(0x21);
    out.U8(0xFE);
    for (const std::string& line : Params.GIF_Comments) {
        const std::string text = gif::CommentFromUTF8(line);
        for (size_t at = 0; at < text.size(); at += kMaxSubBlock) {
            const size_t n = std::min(kMaxSubBlock, text.size() - at);
            out.U8(n);
            out.Bytes(text.data() + at, n);
        }
    }
    out.U8(0);
    out.U8(0x3B);
    if (!out.Ok()) return IEFailWrite(Progress, "GIF", out);
    Progress.Report(100);
    return true;
}

bool IEWriteGIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return WriteGIF(Stream, Bitmap, Params, Progress);
}

}  // namespace tessaly
