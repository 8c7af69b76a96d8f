// TGA: the written bytes (header, identifier, runs, extension area, footer), the reader's
// layouts and orientations, hostile headers, and our files in independent readers.
#include "codecs/tga/tga_codec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "peer_decode.h"
#include "reference_tools.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
using Bytes = std::vector<uint8_t>;

Bytes Save(TIEBitmap& Bitmap, TIOParams& Params) { return EncodeBytes(Bitmap, Params, WriteTGA); }

TDecoded Load(const Bytes& File, TIEBitmap* AlphaInto = nullptr) {
    return DecodeBytes(File, [&](TIEStream& S, TIEBitmap& B, TIOParams& Pa, TProgressRec& P) {
        std::unique_ptr<TIEMask> mask;
        const bool ok = ReadTGA(S, B, Pa, P, false, &mask, false);
        if (AlphaInto) {
            AlphaInto->Clear();
            if (mask) AlphaInto->CopyFromTIEMask(mask.get());
        }
        return ok && !P.Aborting;
    });
}

uint16_t LE16(const Bytes& B, size_t At) { return uint16_t(B[At] | (B[At + 1] << 8)); }

// A hand-made file: the 18-byte header, then Rest (identifier, map, pixels) as given.
Bytes MakeTga(int Type, int Depth, int Width, int Height, int Descriptor, const Bytes& Rest,
              int MapType = 0, int MapFirst = 0, int MapLength = 0, int MapEntry = 0,
              int IdLength = 0) {
    Bytes f(18 + Rest.size(), 0);
    f[0] = uint8_t(IdLength);
    f[1] = uint8_t(MapType);
    f[2] = uint8_t(Type);
    f[3] = uint8_t(MapFirst), f[4] = uint8_t(MapFirst >> 8);
    f[5] = uint8_t(MapLength), f[6] = uint8_t(MapLength >> 8);
    f[7] = uint8_t(MapEntry);
    f[12] = uint8_t(Width), f[13] = uint8_t(Width >> 8);
    f[14] = uint8_t(Height), f[15] = uint8_t(Height >> 8);
    f[16] = uint8_t(Depth);
    f[17] = uint8_t(Descriptor);
    std::copy(Rest.begin(), Rest.end(), f.begin() + 18);
    return f;
}

TEST(TgaRowCoder, RunsAndRawPackets) {
    struct {
        const char* why;
        Bytes row;
        int pixelBytes;
        Bytes code;
    } const cases[] = {
        {"three different values", {5, 6, 7}, 1, {0x02, 5, 6, 7}},
        {"a raw pixel before a run", {5, 6, 6}, 1, {0x00, 5, 0x81, 6}},
        {"a run, then the last pixel", {4, 4, 4, 9}, 1, {0x82, 4, 0x00, 9}},
        {"colour pixels", {1, 2, 3, 1, 2, 3, 9, 9, 9}, 3, {0x81, 1, 2, 3, 0x00, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        Bytes out;
        EncodeTGARow(c.row, c.pixelBytes, out);
        EXPECT_EQ(out, c.code) << c.why;
    }
    Bytes two;
    EncodeTGARow(Bytes(600, 0xAB), 3, two);
    EXPECT_EQ(two, (Bytes{0xFF, 0xAB, 0xAB, 0xAB, 0xC7, 0xAB, 0xAB, 0xAB}));
    // Raw packets hold at most 127 pixels.
    Bytes ramp(300), code;
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i);
    EncodeTGARow(ramp, 1, code);
    EXPECT_EQ(code[0], 126);
    EXPECT_EQ(code[128], 126);
    EXPECT_EQ(code[256], 45);
}

TEST(TgaWriter, DefaultColourFile) {
    TIEBitmap pic(200, 2, ie24RGB);
    pic.Fill(0x102030);
    TIOParams params;
    const Bytes f = Save(pic, params);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f[0], 1);   // identifier: one 0 byte
    EXPECT_EQ(f[1], 0);   // no colour map
    EXPECT_EQ(f[2], 10);  // run-length coded true colour
    EXPECT_EQ(f[16], 24);
    EXPECT_EQ(f[17], 0x20);
    EXPECT_EQ(f[18], 0);
    // Each row: runs of 128 and 72.
    const Bytes row = {0xFF, 0x10, 0x20, 0x30, 0xC7, 0x10, 0x20, 0x30};
    EXPECT_EQ(Bytes(f.begin() + 19, f.begin() + 27), row);
    EXPECT_EQ(Bytes(f.begin() + 27, f.begin() + 35), row);
    ASSERT_EQ(f.size(), 35u + 495u + 26u);
    const size_t ext = 35;
    EXPECT_EQ(f[f.size() - 26], ext);  // extension offset
    EXPECT_EQ(LE16(f, ext), 495);
    EXPECT_EQ(LE16(f, ext + 474), 10000);  // aspect ratio 1.0
    EXPECT_EQ(LE16(f, ext + 476), 10000);
    EXPECT_EQ(LE16(f, ext + 478), 22000);  // gamma 2.2
    EXPECT_EQ(LE16(f, ext + 480), 10000);
    EXPECT_EQ(std::string(f.end() - 18, f.end()), std::string("TRUEVISION-XFILE.\0", 18));
}

// Layouts chosen by the parameters, and what each sets back in them.
TEST(TgaWriter, LayoutsFromTheParameters) {
    TIEBitmap pic(5, 3, ie24RGB);
    const TRGB colours[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {90, 60, 30}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) pic.SetPixels(x, y, colours[(x + 2 * y) % 4]);
    struct {
        int bps, spp;
        bool grey, alpha;
        int type, depth, descriptor, mapLength;
        bool compressedAfter;
    } const cases[] = {
        {4, 1, false, false, 1, 8, 0x20, 16, false},  // 16 colours, never compressed
        {8, 1, false, false, 9, 8, 0x20, 256, true}, {8, 1, true, false, 11, 8, 0x20, 256, true},
        {8, 3, false, false, 10, 24, 0x20, 0, true}, {8, 3, false, true, 2, 32, 0x28, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.bps << "x" << c.spp << " grey " << c.grey << " alpha " << c.alpha);
        TIEBitmap src;
        src.Assign(pic);
        if (c.alpha) src.SetAlpha(1, 1, 100);
        TIOParams params;
        params.BitsPerSample = c.bps;
        params.SamplesPerPixel = c.spp;
        params.TGA_GrayLevel = c.grey;
        const Bytes f = Save(src, params);
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f[2], c.type);
        EXPECT_EQ(f[16], c.depth);
        EXPECT_EQ(f[17], c.descriptor);
        EXPECT_EQ(LE16(f, 5), c.mapLength);
        EXPECT_EQ(f[1], c.type == 1 || c.type == 9 ? 1 : 0);
        EXPECT_EQ(params.TGA_Compressed, c.compressedAfter);
        TIEBitmap alpha;
        const TDecoded back = Load(f, &alpha);
        ASSERT_TRUE(back.Ok) << back.Reason;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                TRGB want = colours[(x + 2 * y) % 4];
                if (c.grey) {
                    const uint8_t g = uint8_t((want.r * 21 + want.g * 71 + want.b * 8) / 100);
                    want = TRGB{g, g, g};
                }
                ASSERT_EQ(back.Bitmap->GetPixels(x, y), want) << x << "," << y;
            }
        if (c.alpha) {
            ASSERT_FALSE(alpha.IsEmpty());
            EXPECT_EQ(alpha.GetScanLine(1)[1], 100);
            EXPECT_EQ(alpha.GetScanLine(1)[2], 255);
        }
    }
}

// 1 bit: black and white, the darker of two colours black; never compressed.
TEST(TgaWriter, OneBitIsBlackAndWhite) {
    TIEBitmap two(10, 1, ie24RGB);
    two.Fill(0x0000FF);                    // red
    two.SetPixels(3, 0, TRGB{255, 0, 0});  // blue, the darker
    TIOParams params;
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
    const Bytes f = Save(two, params);
    EXPECT_EQ(f[2], 3);
    EXPECT_EQ(f[16], 1);
    EXPECT_FALSE(params.TGA_Compressed);
    EXPECT_EQ(f[19], 0xEF);
    EXPECT_EQ(f[20], 0xC0);
    const TDecoded back = Load(f);
    ASSERT_TRUE(back.Ok) << back.Reason;
    EXPECT_EQ(back.Bitmap->PixelFormat(), ie1g);
    EXPECT_FALSE(back.Bitmap->GetPixels_ie1g(3, 0));
    EXPECT_TRUE(back.Bitmap->GetPixels_ie1g(9, 0));
}

// The identifier's length byte holds the text and its 0 byte: 254 characters at most.
TEST(TgaWriter, LongIdentifierIsCut) {
    TIEBitmap pic(2, 2, ie24RGB);
    TIOParams params;
    params.TGA_Descriptor = std::string(300, 'x');
    const Bytes f = Save(pic, params);
    EXPECT_EQ(f[0], 255);
    EXPECT_EQ(f[18 + 254], 0);
    const TDecoded back = Load(f);
    ASSERT_TRUE(back.Ok) << back.Reason;
    EXPECT_EQ(back.Params->TGA_Descriptor, std::string(254, 'x'));
}

// The extension area's fields go through a save and a load; ratios that do not fit 16 bits
// over 10000 take a smaller denominator.
TEST(TgaWriter, ExtensionFieldsRoundTrip) {
    TIEBitmap pic(2, 2, ie24RGB);
    TIOParams params;
    params.TGA_Author = "Anna Muster, a name longer than forty characters";
    params.TGA_ImageName = "Testbild";
    std::tm t{};
    t.tm_year = 2021 - 1900, t.tm_mon = 2, t.tm_mday = 14, t.tm_hour = 15, t.tm_min = 9;
    t.tm_sec = 26, t.tm_isdst = -1;
    params.TGA_Date = std::mktime(&t);
    params.TGA_Background = TRGB{30, 20, 10};
    params.TGA_AspectRatio = 0.5;
    params.TGA_Gamma = 8.0;
    const Bytes f = Save(pic, params);
    const TDecoded back = Load(f);
    ASSERT_TRUE(back.Ok) << back.Reason;
    EXPECT_EQ(back.Params->TGA_Author, params.TGA_Author.substr(0, 40));
    EXPECT_EQ(back.Params->TGA_ImageName, "Testbild");
    EXPECT_EQ(back.Params->TGA_Date, params.TGA_Date);
    EXPECT_EQ(back.Params->TGA_Background, (TRGB{30, 20, 10}));
    EXPECT_DOUBLE_EQ(back.Params->TGA_AspectRatio, 0.5);
    EXPECT_NEAR(back.Params->TGA_Gamma, 8.0, 0.001);

    // Without the footer, and with an extension offset beyond the file: the defaults.
    for (int variant = 0; variant < 2; ++variant) {
        Bytes g = f;
        if (variant == 0)
            g.resize(g.size() - 26);
        else
            g[g.size() - 26 + 2] = 0x7F;
        const TDecoded d = Load(g);
        ASSERT_TRUE(d.Ok) << d.Reason;
        EXPECT_EQ(d.Params->TGA_Author, "");
        EXPECT_DOUBLE_EQ(d.Params->TGA_Gamma, 2.2);
        EXPECT_DOUBLE_EQ(d.Params->TGA_AspectRatio, 1.0);
    }
}

TEST(TgaReader, OrientationAndPacketsAcrossRows) {
    // 2 x 2 grey, stored bottom row first (descriptor 0): 10 20 / 30 40 on screen.
    TDecoded r = Load(MakeTga(3, 8, 2, 2, 0x00, {30, 40, 10, 20}));
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap->GetPixels(0, 0).r, 10);
    EXPECT_EQ(r.Bitmap->GetPixels(1, 1).r, 40);
    EXPECT_TRUE(r.Params->TGA_GrayLevel);
    // Right to left, top first.
    r = Load(MakeTga(3, 8, 2, 2, 0x30, {20, 10, 40, 30}));
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap->GetPixels(0, 0).r, 10);
    EXPECT_EQ(r.Bitmap->GetPixels(1, 1).r, 40);
    // One run of 3 over the row end, then a raw pixel.
    r = Load(MakeTga(11, 8, 2, 2, 0x20, {0x82, 7, 0x00, 9}));
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap->GetPixels(0, 1).r, 7);
    EXPECT_EQ(r.Bitmap->GetPixels(1, 1).r, 9);
}

// Colour maps that start at an offset, are shorter than the indices, or carry alpha; 16-bit
// grey with alpha; 4-bit colour-mapped rows as our writer makes them.
TEST(TgaReader, ColourMapsAndOtherLayouts) {
    // Map entries 2 and 3 (24-bit); index 0 and index 9 have none and read black.
    TDecoded r = Load(MakeTga(1, 8, 4, 1, 0x20, {1, 2, 3, 4, 5, 6, 2, 3, 0, 9}, 1, 2, 2, 24));
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap->GetPixels(0, 0), (TRGB{1, 2, 3}));
    EXPECT_EQ(r.Bitmap->GetPixels(1, 0), (TRGB{4, 5, 6}));
    EXPECT_EQ(r.Bitmap->GetPixels(2, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(r.Bitmap->GetPixels(3, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(r.Params->ColorMapCount, 2);
    // 32-bit map entries carry alpha; 16-bit entries are 5-5-5.
    TIEBitmap alpha;
    r = Load(MakeTga(1, 8, 2, 1, 0x20, {1, 2, 3, 0, 4, 5, 6, 200, 0, 1}, 1, 0, 2, 32), &alpha);
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap->GetPixels(1, 0), (TRGB{4, 5, 6}));
    ASSERT_FALSE(alpha.IsEmpty());
    EXPECT_EQ(alpha.GetScanLine(0)[0], 0);
    EXPECT_EQ(alpha.GetScanLine(0)[1], 200);
    r = Load(MakeTga(1, 8, 2, 1, 0x20, {0x00, 0x7C, 0x21, 0x04, 0, 1}, 1, 0, 2, 16));
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap->GetPixels(0, 0), (TRGB{0, 0, 255}));  // 5-bit 31 is 255
    EXPECT_EQ(r.Bitmap->GetPixels(1, 0), (TRGB{8, 8, 8}));    // and 1 is 8
    // 16-bit grey and alpha: a grey level, not a 5-5-5 colour.
    r = Load(MakeTga(3, 16, 2, 1, 0x28, {100, 255, 50, 0}), &alpha);
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap->GetPixels(0, 0), (TRGB{100, 100, 100}));
    EXPECT_EQ(r.Bitmap->GetPixels(1, 0), (TRGB{50, 50, 50}));
    EXPECT_EQ(alpha.GetScanLine(0)[1], 0);
    EXPECT_EQ(r.Params->SamplesPerPixel, 2);
    // 4-bit colour-mapped, 3 pixels in 2 bytes.
    Bytes rest = {1, 1, 1, 2, 2, 2, 3, 3, 3};
    rest.resize(16 * 3);
    rest.insert(rest.end(), {0x01, 0x20});
    r = Load(MakeTga(1, 4, 3, 1, 0x20, rest, 1, 0, 16, 24));
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(r.Bitmap->GetPixels(0, 0), (TRGB{1, 1, 1}));
    EXPECT_EQ(r.Bitmap->GetPixels(1, 0), (TRGB{2, 2, 2}));
    EXPECT_EQ(r.Bitmap->GetPixels(2, 0), (TRGB{3, 3, 3}));
}

TEST(TgaReader, BadHeadersFailWithTheirReason) {
    struct {
        const char* why;
        Bytes file;
        const char* reason;
    } const cases[] = {
        {"type 0", MakeTga(0, 8, 1, 1, 0, {0}), "image type 0"},
        {"type 32", MakeTga(32, 8, 1, 1, 0, {0}), "image type 32"},
        {"depth 15", MakeTga(2, 15, 1, 1, 0, {0, 0}), "pixel depth 15"},
        {"run-length 1-bit", MakeTga(11, 1, 8, 1, 0, {0, 0}), "1-bit pixels"},
        {"zero width", MakeTga(2, 24, 0, 1, 0, {0, 0, 0}), "0 x 1"},
        {"header cut short", Bytes(10, 2), "header of 18 bytes"},
        {"identifier beyond the file", MakeTga(2, 24, 1, 1, 0, {1, 2, 3}, 0, 0, 0, 0, 200),
         "identifier of 200 bytes"},
        {"colour map beyond the file", MakeTga(1, 8, 1, 1, 0, {0}, 1, 0, 300, 24),
         "colour map of 300 entries at offset 18 exceeds the file's 19 bytes"},
        {"colour map of 8-bit entries", MakeTga(1, 8, 1, 1, 0, {0, 0}, 1, 0, 1, 8),
         "entries of 8 bits"},
        {"65535 x 65535 in 18 bytes", MakeTga(2, 24, 65535, 65535, 0, {}), "limit"},
        {"20000 x 20000 in 20 bytes", MakeTga(10, 24, 20000, 20000, 0, {0xFF, 0}),
         "picture data in 2 bytes of file"},
    };
    for (const auto& c : cases) {
        const TDecoded r = Load(c.file);
        EXPECT_FALSE(r.Ok) << c.why;
        EXPECT_TRUE(r.Aborting) << c.why;
        EXPECT_NE(r.Reason.find(c.reason), std::string::npos) << c.why << ": " << r.Reason;
    }
}

TEST(TgaReader, ShortDataKeepTheRowsDecoded) {
    const TDecoded r = Load(MakeTga(2, 24, 2, 3, 0x20, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Reason.find("cut short at row 1 of 3"), std::string::npos) << r.Reason;
    EXPECT_EQ(r.Bitmap->GetPixels(1, 0), (TRGB{4, 5, 6}));
    EXPECT_EQ(r.Bitmap->GetPixels(0, 1), (TRGB{7, 8, 9}));
}

bool LoadTgaFile(const std::filesystem::path& Path, TIEBitmap& Bitmap, std::string& Reason) {
    TIEFileStream s(Path, fmOpenRead);
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    std::unique_ptr<TIEMask> mask;
    const bool ok = ReadTGA(s, Bitmap, params, progress, false, &mask, false) && !aborting;
    Reason = progress.AbortReason;
    if (ok && mask) Bitmap.GetAlphaChannel()->CopyFromTIEMask(mask.get());
    return ok;
}

// Files that no peer reads right, each with a file of the same suite that holds the same
// pixels and that the peers do read: 15-bit colour map entries (Pillow shows grey,
// ImageMagick other colours), a colour map that a true-colour file does not use (Pillow
// applies it), and rows stored right to left (the same data as the left-to-right file with
// the descriptor's bit 4 set: ImageMagick and tgatoppm do not mirror them, Pillow refuses).
struct TSameAs {
    const char* file;
    const char* sibling;
    bool mirrored;
} const kSameAs[] = {
    {"image-rs/testsuite/b5-cmap.tga", "image-rs/testsuite/b5-noattrib.tga", false},
    {"image-rs/testsuite/b5-unused-cmap.tga", "image-rs/testsuite/b5-noattrib.tga", false},
    {"image-rs/testsuite/bottom_right.tga", "image-rs/testsuite/bottom_left.tga", true},
    {"image-rs/testsuite/top_right.tga", "image-rs/testsuite/top_left.tga", true},
};

int CorpusTolerance(const std::filesystem::path& P) {
    for (const auto& s : kSameAs)
        if (P.string().ends_with(s.file)) return 255;  // held to its sibling below
    return 0;
}

TEST(TgaCorpus, FilesPeersMisreadMatchTheirSiblings) {
    const auto dir = CorpusDir() / "tga";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus absent";
    for (const auto& s : kSameAs) {
        SCOPED_TRACE(s.file);
        TIEBitmap a, b;
        std::string why;
        ASSERT_TRUE(LoadTgaFile(dir / s.file, a, why)) << why;
        ASSERT_TRUE(LoadTgaFile(dir / s.sibling, b, why)) << why;
        ASSERT_EQ(a.Width(), b.Width());
        ASSERT_EQ(a.Height(), b.Height());
        const int w = a.Width();
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(a.GetPixels(x, y), b.GetPixels(s.mirrored ? w - 1 - x : x, y))
                    << x << "," << y;
        EXPECT_EQ(a.HasAlphaChannel(), b.HasAlphaChannel());
    }
}

TEST(TgaCorpus, LoadsLikePeersOrFailsCleanly) {
    TESSALY_REQUIRE_TOOL(PeerToolsPresent(), "Pillow or ImageMagick");
    std::vector<std::filesystem::path> files;
    for (const auto& f : CorpusFiles({"tga", "bad/tga-image-rs", "bad/tga-pillow"}))
        if (f.extension() == ".tga" || f.extension() == ".TGA") files.push_back(f);
    if (files.empty()) GTEST_SKIP() << "corpus absent";
    CheckAgainstPeers(files, "tga", LoadTgaFile, CorpusTolerance,
                      [](const std::filesystem::path&) { return false; });
}

// Every written variant in Pillow, ImageMagick, GraphicsMagick and netpbm: at least two of
// them read it with the expected colours.
TEST(TgaWriter, PeersReadEveryVariant) {
    TESSALY_REQUIRE_TOOL(PeerToolsPresent(), "Pillow or ImageMagick");
    TempDir dir;
    TIEBitmap colour(21, 6, ie24RGB);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 21; ++x)
            colour.SetPixels(
                x, y, TRGB{uint8_t((x % 4) * 80), uint8_t(y % 2 * 120), uint8_t(x < 9 ? 30 : 220)});
    // A row of one colour too, so that run packets are exercised.
    for (int x = 0; x < 21; ++x) colour.SetPixels(x, 2, TRGB{0, 0, 30});
    TIEBitmap withAlpha;
    withAlpha.Assign(colour);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 21; ++x) withAlpha.SetAlpha(x, y, uint8_t(x * 12));
    struct TVariant {
        const char* name;
        TIEBitmap* pic;
        int bps, spp;
        bool compressed, grey;
    } const variants[] = {
        {"bw", &colour, 1, 1, false, false},      {"map4", &colour, 4, 1, false, false},
        {"map8_rle", &colour, 8, 1, true, false}, {"map8_raw", &colour, 8, 1, false, false},
        {"grey_rle", &colour, 8, 1, true, true},  {"grey_raw", &colour, 8, 1, false, true},
        {"rgb_rle", &colour, 8, 3, true, false},  {"rgb_raw", &colour, 8, 3, false, false},
        {"rgba", &withAlpha, 8, 3, false, false},
    };
    std::vector<std::pair<std::string, std::string>> list;
    std::vector<std::unique_ptr<TIEBitmap>> wants;
    for (const auto& v : variants) {
        TIOParams params;
        params.BitsPerSample = v.bps;
        params.SamplesPerPixel = v.spp;
        params.TGA_Compressed = v.compressed;
        params.TGA_GrayLevel = v.grey;
        const Bytes f = Save(*v.pic, params);
        ASSERT_FALSE(f.empty()) << v.name;
        const auto path = dir.Path() / (std::string(v.name) + ".tga");
        WriteFileBytes(path, f);
        list.emplace_back("tga", path.string());
        // What the file should show: our own decode, held to the source where exact.
        TIEBitmap alpha;
        const TDecoded back = Load(f, &alpha);
        ASSERT_TRUE(back.Ok) << v.name << ": " << back.Reason;
        wants.push_back(std::make_unique<TIEBitmap>());
        wants.back()->Assign(*back.Bitmap);
        if (!alpha.IsEmpty()) wants.back()->GetAlphaChannel()->Assign(alpha);
        if (v.bps != 1 && !v.grey) {
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 21; ++x)
                    ASSERT_EQ(back.Bitmap->GetPixels(x, y), v.pic->GetPixels(x, y)) << v.name;
        }
    }
    const TPeerDecodes peers = DecodeWithPeers(list, true);
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].second);
        std::string agree, differ;
        int readers = 0;
        const std::pair<const char*, const std::optional<TPeerImage>*> all[] = {
            {"Pillow", &peers.Pillow[i]},
            {"ImageMagick", &peers.Magick[i]},
            {"GraphicsMagick", &peers.GraphicsMagick[i]},
            {"netpbm", &peers.Netpbm[i]}};
        for (const auto& [name, peer] : all) {
            if (!*peer) continue;
            const std::string d = ComparePixels(*wants[i], **peer, 0);
            if (d.empty()) {
                ++readers;
                agree += std::string(" ") + name;
            } else {
                differ += std::string(" ") + name + ": " + d;
            }
        }
        EXPECT_GE(readers, 2) << "agree:" << agree << "; differ:" << differ;
    }
}

}  // namespace
}  // namespace tessaly
