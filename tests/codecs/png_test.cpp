// PNG reader and writer against ImageMagick and pngcheck, on PngSuite and the rest of the
// corpus and on small pictures made here.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "codecs/codec_table.h"
#include "codecs/png/png_codec.h"
#include "io/picture_io.h"
#include "reference_tools.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

bool ReadPNG(TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& Pr) {
    return IEReadPNG(S, B, P, Pr, false);
}

const char kIM[] = "/usr/bin/convert-im6.q16";

// Decodes every file in one ImageMagick run into 16-bit big-endian RGBA, one raw file each
// (out-<index>.raw). Returns false when ImageMagick is missing or fails.
bool ImageMagickRGBA16(const std::vector<fs::path>& Files, const TempDir& Tmp) {
    if (RunShell(std::string("test -x ") + kIM) != 0) return false;
    std::string cmd = kIM;
    for (const fs::path& f : Files) {
        cmd += ' ';
        cmd += Quote(f);
    }
    // Files with a gAMA of 1.0 are read as linear; relabel them so that no colour
    // conversion changes the samples.
    cmd += " -set colorspace sRGB -depth 16 -endian MSB +adjoin rgba:" + Quote(Tmp / "out-%d.raw");
    return RunShell(cmd + " 2>/dev/null") == 0;
}

struct TPixel16 {
    int r, g, b, a;
};
TPixel16 Raw16(const std::vector<uint8_t>& Raw, size_t Index) {
    const uint8_t* p = &Raw[Index * 8];
    return {p[0] << 8 | p[1], p[2] << 8 | p[3], p[4] << 8 | p[5], p[6] << 8 | p[7]};
}

// Ours as 8-bit red, green, blue, alpha at (x, y).
TPixel16 Ours8(TIEBitmap& B, int X, int Y) {
    uint8_t a = B.HasAlphaChannel() ? B.GetAlphaChannelOpt()->GetScanLine(Y)[X] : 255;
    const uint8_t* row = B.GetScanLine(Y);
    switch (B.PixelFormat()) {
        case ie1g: {
            int v = (row[X >> 3] & (0x80 >> (X & 7))) ? 255 : 0;
            return {v, v, v, a};
        }
        case ie8g:
            return {row[X], row[X], row[X], a};
        case ie16g: {
            int v = row[X * 2 + 1];
            return {v, v, v, a};
        }
        case ie8p: {
            TRGB c = B.GetPalette(row[X]);
            return {c.r, c.g, c.b, a};
        }
        default:
            return {row[X * 3 + 2], row[X * 3 + 1], row[X * 3], a};
    }
}

// Compares ours with the 16-bit reference: 8-bit values are the high bytes; a 16-bit grey
// picture read natively must match all 16 bits.
void ExpectSamePixels(TIEBitmap& B, const std::vector<uint8_t>& Raw) {
    ASSERT_EQ(Raw.size(), size_t(B.Width()) * B.Height() * 8);
    int bad = 0;
    for (int y = 0; y < B.Height() && bad < 3; ++y)
        for (int x = 0; x < B.Width() && bad < 3; ++x) {
            TPixel16 r = Raw16(Raw, size_t(y) * B.Width() + x);
            TPixel16 o = Ours8(B, x, y);
            bool same = o.r == r.r >> 8 && o.g == r.g >> 8 && o.b == r.b >> 8 && o.a == r.a >> 8;
            if (B.PixelFormat() == ie16g) {
                int v = B.GetScanLine(y)[x * 2] | B.GetScanLine(y)[x * 2 + 1] << 8;
                same = same && v == r.r;
            }
            if (!same) {
                ++bad;
                ADD_FAILURE() << "pixel " << x << "," << y << ": ours " << o.r << " " << o.g << " "
                              << o.b << " " << o.a << ", reference " << r.r << " " << r.g << " "
                              << r.b << " " << r.a;
            }
        }
}

// Every valid PngSuite file loads with ImageMagick's pixels, converted (colour with alpha,
// 8 bits) and in the native form (palette, 8- and 16-bit grey) where the file allows it.
TEST(PNGReader, PngSuiteMatchesImageMagick) {
    std::vector<fs::path> files;
    for (const fs::path& p : FilesBelow(CorpusDir() / "png" / "pngsuite"))
        if (p.extension() == ".png" && p.filename().string()[0] != 'x') files.push_back(p);
    if (files.empty()) GTEST_SKIP() << "corpus absent";
    TempDir tmp;
    TESSALY_REQUIRE_TOOL(ImageMagickRGBA16(files, tmp), "ImageMagick");
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        std::vector<uint8_t> raw = ReadFileBytes(tmp / ("out-" + std::to_string(i) + ".raw"));
        for (bool native : {false, true}) {
            SCOPED_TRACE(native ? "native" : "converted");
            TIOParams opt;
            opt.NativePixelFormat = native;
            TDecoded r = DecodeFile(files[i], ReadPNG, &opt);
            ASSERT_TRUE(r.Ok) << r.Reason;
            ExpectSamePixels(*r.Bitmap, raw);
        }
    }
}

// Broken files fail with a reason and never crash; PngSuite's x files must all fail.
TEST(PNGReader, BrokenFilesFailCleanly) {
    int files = 0;
    for (const fs::path& dir : FilesBelow(CorpusDir() / "bad")) {
        std::string d = dir.parent_path().filename().string();
        if (d.rfind("png-", 0) != 0) continue;
        SCOPED_TRACE(dir.string());
        TDecoded r = DecodeFile(dir, ReadPNG);
        EXPECT_TRUE(r.Ok || (r.Aborting && !r.Reason.empty()));
        if (d == "png-pngsuite" && dir.filename().string()[0] == 'x') {
            EXPECT_FALSE(r.Ok);
        }
        ++files;
    }
    // The other corpus folders hold valid and questionable files: they load or fail cleanly.
    for (const fs::path& p : FilesBelow(CorpusDir() / "png")) {
        if (p.extension() != ".png") continue;
        SCOPED_TRACE(p.string());
        TDecoded r = DecodeFile(p, ReadPNG);
        EXPECT_TRUE(r.Ok || (r.Aborting && !r.Reason.empty()));
        ++files;
    }
    if (files == 0) GTEST_SKIP() << "corpus absent";
}

// PNG chunks after the signature: type and data.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Chunks(const std::vector<uint8_t>& D) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    size_t i = 8;
    while (i + 12 <= D.size()) {
        size_t len = size_t(D[i]) << 24 | size_t(D[i + 1]) << 16 | size_t(D[i + 2]) << 8 | D[i + 3];
        if (i + 12 + len > D.size()) break;
        out.push_back(
            {std::string(D.begin() + std::ptrdiff_t(i + 4), D.begin() + std::ptrdiff_t(i + 8)),
             std::vector<uint8_t>(D.begin() + std::ptrdiff_t(i + 8),
                                  D.begin() + std::ptrdiff_t(i + 8 + len))});
        i += 12 + len;
    }
    return out;
}

std::vector<uint8_t> BuildPNG(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& C) {
    std::vector<uint8_t> d = {137, 80, 78, 71, 13, 10, 26, 10};
    for (auto& [type, data] : C) {
        uint32_t len = uint32_t(data.size());
        for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(len >> s));
        std::vector<uint8_t> body(type.begin(), type.end());
        body.insert(body.end(), data.begin(), data.end());
        d.insert(d.end(), body.begin(), body.end());
        uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
        for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(crc >> s));
    }
    return d;
}

// An ie24RGB picture with a colour ramp and, optionally, a transparent left half.
void MakePicture(TIEBitmap& B, int W, int H, bool Alpha) {
    B.Allocate(W, H, ie24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            B.Pixels_ie24RGB(x, y) = CreateRGB(uint8_t(x * 7), uint8_t(y * 11), uint8_t(x ^ y));
    if (Alpha)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                B.GetAlphaChannel()->GetScanLine(y)[x] = x < W / 2 ? uint8_t(x * 9) : 255;
}

TEST(PNGReader, Resolution) {
    TIEBitmap pic;
    MakePicture(pic, 4, 4, false);
    TIOParams p;
    auto chunks = Chunks(EncodeBytes(pic, p, IEWritePNG));
    struct Case {
        uint32_t Ppm;  // 0: no pHYs chunk
        int Dpi;
    } cases[] = {{1200, 30}, {11811, 300}, {3780, 96}, {0, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Ppm);
        auto cs = chunks;
        std::erase_if(cs, [](auto& ch) { return ch.first == "pHYs"; });
        if (c.Ppm) {
            std::vector<uint8_t> phys;
            for (int k = 0; k < 2; ++k)
                for (int s = 24; s >= 0; s -= 8) phys.push_back(uint8_t(c.Ppm >> s));
            phys.push_back(1);
            cs.insert(cs.begin() + 1, {"pHYs", phys});
        }
        TDecoded r = DecodeBytes(BuildPNG(cs), ReadPNG);
        ASSERT_TRUE(r.Ok) << r.Reason;
        EXPECT_EQ(r.Params->DpiX(), c.Dpi);
        EXPECT_EQ(r.Params->DpiY(), c.Dpi);
    }
}

// Image data that inflates to more than the picture needs is tolerated.
TEST(PNGReader, ExtraCompressedDataLoads) {
    TIEBitmap pic;
    MakePicture(pic, 8, 8, false);
    TIOParams p;
    auto cs = Chunks(EncodeBytes(pic, p, IEWritePNG));
    auto idat = std::find_if(cs.begin(), cs.end(), [](auto& c) { return c.first == "IDAT"; });
    ASSERT_NE(idat, cs.end());
    std::vector<uint8_t> raw(8 * (1 + 8 * 3) + 500, 0);
    uLongf size = uLongf(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &size, idat->second.data(), uLong(idat->second.size())), Z_OK);
    raw.resize(size + 300, 0x55);  // trailing bytes inside the compressed stream
    std::vector<uint8_t> z(compressBound(uLong(raw.size())));
    uLongf zlen = uLongf(z.size());
    ASSERT_EQ(compress(z.data(), &zlen, raw.data(), uLong(raw.size())), Z_OK);
    z.resize(zlen);
    idat->second = z;
    TDecoded r = DecodeBytes(BuildPNG(cs), ReadPNG);
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap->Pixels_ie24RGB(5, 6), pic.Pixels_ie24RGB(5, 6));
}

TEST(PNGReader, PixelFormatsAndParams) {
    struct Case {
        const char* File;
        TIEPixelFormat Format;
        bool Alpha;
        int Bits, Samples;
    } cases[] = {
        {"basn0g01.png", ie1g, false, 1, 1},   {"basn3p04.png", ie24RGB, false, 8, 1},
        {"tbrn2c08.png", ie24RGB, true, 8, 3}, {"basn4a16.png", ie24RGB, true, 16, 2},
        {"basi6a08.png", ie24RGB, true, 8, 4}, {"basn0g16.png", ie24RGB, false, 16, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        fs::path f = CorpusDir() / "png" / "pngsuite" / c.File;
        if (!fs::exists(f)) {
            GTEST_SKIP() << "corpus absent";
        }
        TDecoded r = DecodeFile(f, ReadPNG);
        ASSERT_TRUE(r.Ok) << r.Reason;
        EXPECT_EQ(r.Bitmap->PixelFormat(), c.Format);
        EXPECT_EQ(r.Bitmap->HasAlphaChannel(), c.Alpha);
        EXPECT_EQ(r.Params->BitsPerSample, c.Bits);
        EXPECT_EQ(r.Params->SamplesPerPixel, c.Samples);
    }
}

// IHDR colour type and depth the writer chooses, BitsPerSample written back, pngcheck's
// verdict, and the pixels as ImageMagick reads them where the output is lossless.
TEST(PNGWriter, ColourTypeChoiceAndValidity) {
    struct Case {
        const char* Name;
        TIEPixelFormat Format;
        bool Alpha;
        int Samples, Bits;
        bool Interlaced;
        int ColourType, Depth, BitsAfter;
        bool Exact;  // lossless: pixels compared with ImageMagick's reading
    } cases[] = {
        {"rgb", ie24RGB, false, 3, 8, false, 2, 8, 8, true},
        {"rgba", ie24RGB, true, 3, 8, false, 6, 8, 8, true},
        {"rgba-interlaced", ie24RGB, true, 3, 8, true, 6, 8, 8, true},
        {"palette-from-4bit", ie24RGB, false, 1, 4, false, 3, 8, 8, false},
        {"palette-with-alpha", ie24RGB, true, 1, 8, false, 3, 8, 8, false},
        {"grey16-from-12bit", ie24RGB, false, 1, 12, false, 0, 16, 16, false},
        {"grey8", ie8g, false, 1, 8, true, 0, 8, 8, true},
        {"grey16", ie16g, false, 1, 16, false, 0, 16, 16, true},
        {"bilevel", ie1g, false, 1, 1, false, 0, 1, 1, true},
        {"bilevel-from-colour", ie24RGB, false, 1, 1, false, 0, 1, 1, false},
        {"rgb-from-48bit", ie48RGB, false, 3, 8, false, 2, 8, 8, false},
        // One bit with several samples, as a 1-bit file with alpha leaves the parameters:
        // colour rows, not bilevel ones read as colour.
        {"one-bit-with-alpha", ie24RGB, true, 4, 1, false, 6, 8, 1, true},
        {"one-bit-in-colour", ie24RGB, false, 3, 1, false, 2, 8, 1, true},
    };
    TempDir tmp;
    std::vector<fs::path> written;
    std::vector<std::unique_ptr<TIEBitmap>> pictures;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto pic = std::make_unique<TIEBitmap>();
        if (c.Format == ie24RGB) {
            MakePicture(*pic, 33, 17, c.Alpha);
        } else {
            pic->Allocate(33, 17, c.Format);
            for (int y = 0; y < 17; ++y) {
                uint8_t* row = pic->GetScanLine(y);
                for (int64_t i = 0; i < pic->RowLen(); ++i) row[i] = uint8_t(i * 37 + y * 3);
            }
        }
        TIOParams p;
        p.SamplesPerPixel = c.Samples;
        p.BitsPerSample = c.Bits;
        p.PNG_Interlaced = c.Interlaced;
        std::vector<uint8_t> d = EncodeBytes(*pic, p, IEWritePNG);
        ASSERT_FALSE(d.empty());
        auto cs = Chunks(d);
        ASSERT_EQ(cs[0].first, "IHDR");
        EXPECT_EQ(cs[0].second[8], c.Depth);
        EXPECT_EQ(cs[0].second[9], c.ColourType);
        EXPECT_EQ(cs[0].second[12], c.Interlaced ? 1 : 0);
        EXPECT_EQ(p.BitsPerSample, c.BitsAfter);
        if (c.ColourType == 3) {
            auto plte =
                std::find_if(cs.begin(), cs.end(), [](auto& ch) { return ch.first == "PLTE"; });
            ASSERT_NE(plte, cs.end());
            EXPECT_EQ(plte->second.size(), 256u * 3);
        }
        fs::path f = tmp / (std::string(c.Name) + ".png");
        WriteFileBytes(f, d);
        written.push_back(f);
        pictures.push_back(std::move(pic));
    }
    if (PeerToolAvailable(HaveTool("pngcheck"), "pngcheck")) {
        std::string cmd = "pngcheck -q";
        for (const fs::path& f : written) {
            cmd += ' ';
            cmd += Quote(f);
        }
        EXPECT_EQ(RunShell(cmd + " >/dev/null"), 0);
    }
    TESSALY_REQUIRE_TOOL(ImageMagickRGBA16(written, tmp), "ImageMagick");
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].Exact) continue;
        SCOPED_TRACE(cases[i].Name);
        ExpectSamePixels(*pictures[i], ReadFileBytes(tmp / ("out-" + std::to_string(i) + ".raw")));
    }
}

// Written and read back by our own reader: alpha, interlacing, text and resolution travel.
TEST(PNGCodec, RoundTrip) {
    TIEBitmap pic;
    MakePicture(pic, 29, 23, true);
    TIOParams p;
    p.PNG_Interlaced = true;
    p.PNG_Filter = ioPNG_FILTER_ALL;
    p.PNG_Compression = 9;
    p.SetDpi(72);
    p.PNG_TextKeys = {"Title", "Author", "Orphan"};
    p.PNG_TextValues = {"Ein Bild", "Tessaly"};
    std::vector<uint8_t> d = EncodeBytes(pic, p, IEWritePNG);
    auto cs = Chunks(d);
    EXPECT_EQ(std::count_if(cs.begin(), cs.end(), [](auto& c) { return c.first == "tEXt"; }), 2);
    TDecoded r = DecodeBytes(d, ReadPNG);
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_TRUE(r.Params->PNG_Interlaced);
    EXPECT_EQ(r.Params->DpiX(), 72);
    EXPECT_EQ(r.Params->PNG_TextKeys, (std::vector<std::string>{"Title", "Author"}));
    EXPECT_EQ(r.Params->PNG_TextValues, (std::vector<std::string>{"Ein Bild", "Tessaly"}));
    ASSERT_TRUE(r.Bitmap->HasAlphaChannel());
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 29; ++x) {
            ASSERT_EQ(r.Bitmap->Pixels_ie24RGB(x, y), pic.Pixels_ie24RGB(x, y));
            ASSERT_EQ(r.Bitmap->GetAlphaChannelOpt()->GetScanLine(y)[x],
                      pic.GetAlphaChannelOpt()->GetScanLine(y)[x]);
        }
}

TEST(PNGWriter, BitsAfterTheLastPixelDoNotReachTheFile) {
    // A 1-bit picture 13 pixels wide: the last byte of each row holds 3 bits of no pixel,
    // whatever memory held before. The same pixels must give the same file.
    std::vector<uint8_t> files[2];
    for (int fill : {0x00, 0xFF}) {
        TIEBitmap pic(13, 5, ie1g);
        for (int y = 0; y < 5; ++y) {
            uint8_t* row = pic.GetScanLine(y);
            std::memset(row, fill, size_t(pic.RowLen()));
            row[0] = uint8_t(0xA5 ^ y);
            row[1] = uint8_t((0x58 ^ (y << 3)) & 0xF8) | uint8_t(fill & 0x07);
        }
        TIOParams p;
        p.BitsPerSample = 1;
        p.SamplesPerPixel = 1;
        files[fill & 1] = EncodeBytes(pic, p, IEWritePNG);
    }
    ASSERT_FALSE(files[0].empty());
    EXPECT_EQ(files[0], files[1]);
}

// A PNG file named .jpg is first tried as JPEG, then found by its content.
TEST(PNGCodec, WrongExtensionLoadsByContent) {
    RegisterCodecs();
    TIEBitmap pic;
    MakePicture(pic, 12, 10, true);
    TempDir tmp;
    TIOParams p;
    WriteFileBytes(tmp / "picture.jpg", EncodeBytes(pic, p, IEWritePNG));
    TIEBitmap back;
    TPictureIO io(back);
    ASSERT_TRUE(io.LoadFromFile(tmp / "picture.jpg", true)) << io.AbortReason();
    EXPECT_EQ(io.Params().FileType, 8);
    EXPECT_EQ(back.Pixels_ie24RGB(3, 4), pic.Pixels_ie24RGB(3, 4));
    EXPECT_TRUE(back.HasAlphaChannel());
}

TEST(PNGCodec, SignatureTest) {
    std::vector<uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10, 0};
    std::vector<uint8_t> other = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> shortPng = {137, 80, 78, 71};
    TIEMemoryStream a{std::span<const uint8_t>(png)}, b{std::span<const uint8_t>(other)},
        c{std::span<const uint8_t>(shortPng)};
    EXPECT_TRUE(IsPNG(a));
    EXPECT_EQ(a.Position(), 0);
    EXPECT_FALSE(IsPNG(b));
    EXPECT_FALSE(IsPNG(c));
}

}  // namespace
}  // namespace tessaly
