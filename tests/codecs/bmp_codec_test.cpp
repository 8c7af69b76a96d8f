#include "codecs/bmp/bmp_codec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codecs/bmp/bmp_format.h"
#include "codecs/codec_table.h"
#include "image/global_settings.h"
#include "io/byte_writer.h"
#include "io/picture_io.h"
#include "peer_decode.h"
#include "reference_tools.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::bmp;
using Bytes = std::vector<uint8_t>;

using testing::TDecoded;

// Saves Bitmap with the options set by Setup through the codec table's entry point, which
// takes HandleTransparency from the parameters; returns the file's bytes (empty on failure).
template <typename SetupFn>
Bytes Save(TIEBitmap& Bitmap, SetupFn Setup, bool HandleTransparency = false) {
    TIOParams params;
    Setup(params);
    params.BMP_HandleTransparency = HandleTransparency;
    return testing::EncodeBytes(Bitmap, params, IEWriteBMP);
}
Bytes Save(TIEBitmap& Bitmap) {
    return Save(Bitmap, [](TIOParams&) {});
}

// Loads through the codec table's entry point, with the alpha channel unless HandleAlpha is
// false; Native keeps palette pictures as indices. A good load leaves no reason.
TDecoded Load(const Bytes& File, bool HandleAlpha = true, bool Native = false) {
    TIOParams options;
    options.BMP_HandleTransparency = HandleAlpha;
    options.NativePixelFormat = Native;
    TDecoded r = testing::DecodeBytes(File, IEReadBMP, &options);
    if (r.Ok) {
        EXPECT_TRUE(r.Reason.empty());
    }
    return r;
}

// A hand-made file: file header, 40-byte (or core) info header, palette, pixel rows as given.
Bytes MakeFile(int32_t W, int32_t H, int Bits, uint32_t Compression, const Bytes& Palette,
               const Bytes& Pixels, int32_t Ppm = 2835, bool Core = false) {
    const size_t hs = Core ? kCoreHeaderSize : kInfoHeaderSize;
    const size_t offset = kFileHeaderSize + hs + Palette.size();
    Bytes f;
    TIEByteWriter w(f);
    TBitmapFileHeader fh;
    fh.Signature = kSignature;
    fh.PixelOffset = uint32_t(offset);
    fh.FileSize = uint32_t(offset + Pixels.size());
    fh.Encode(w);
    TBitmapInfoHeader ih;
    ih.HeaderSize = uint32_t(hs);
    ih.Width = W, ih.Height = H, ih.BitCount = uint16_t(Bits), ih.Compression = Compression;
    ih.ImageSize = uint32_t(Pixels.size());
    ih.XPelsPerMeter = ih.YPelsPerMeter = Ppm;
    ih.ClrUsed = uint32_t(Palette.size() / 4);
    if (Core)
        ih.EncodeCore(w);
    else
        ih.EncodeInfo(w);
    w.Bytes(Palette);
    w.Bytes(Pixels);
    EXPECT_TRUE(w.Ok()) << w.Failure();
    return f;
}

// Sets the 32-bit field at At of a hand-made file.
void SetLE32(Bytes& f, size_t At, uint32_t V) {
    TIEByteWriter w{std::span(f)};
    w.Seek(int64_t(At));
    w.U32LE(V);
}

uint32_t At32(const Bytes& f, size_t i) { return GetLE32(&f[i]); }
uint16_t At16(const Bytes& f, size_t i) { return GetLE16(&f[i]); }

// A 23 x 7 picture of 6 colours with runs and single pixels, for every depth.
void Paint(TIEBitmap& B) {
    B.Allocate(23, 7, ie24RGB);
    const TRGB colours[] = {CreateRGB(255, 0, 0),  CreateRGB(0, 0, 255),
                            CreateRGB(0, 160, 0),  CreateRGB(255, 255, 255),
                            CreateRGB(20, 20, 20), CreateRGB(250, 200, 10)};
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 23; ++x)
            B.Pixels_ie24RGB(x, y) = colours[(x < 9 ? y : x * 7 + y * 3) % 6];
}

TEST(BmpWriter, DefaultTrueColourHeaders) {
    TIEBitmap b(3, 1, ie24RGB);
    b.Fill(0);
    b.Pixels_ie24RGB(0, 0) = CreateRGB(1, 2, 3);
    b.Pixels_ie24RGB(2, 0) = CreateRGB(7, 8, 9);
    const Bytes f = Save(b, [](TIOParams& p) { p.SetDpi(96); });
    ASSERT_EQ(f.size(), 54u + 12u);
    EXPECT_EQ(At16(f, 0), 0x4D42);
    EXPECT_EQ(At32(f, 2), 66u);         // file size
    EXPECT_EQ(At32(f, 10), 54u);        // pixel offset
    EXPECT_EQ(At32(f, 14), 40u);        // header size
    EXPECT_EQ(At16(f, 28), 24);         // bits per pixel
    EXPECT_EQ(At32(f, 30), 0u);         // compression
    EXPECT_EQ(At32(f, 34), 12u);        // image size
    EXPECT_EQ(At32(f, 38), 3780u);      // 96 DPI
    EXPECT_EQ(At32(f, 46), 0u);         // colours used
    EXPECT_EQ(At32(f, 50), 16777216u);  // important colours
    EXPECT_EQ(Bytes(f.begin() + 54, f.end()), (Bytes{3, 2, 1, 0, 0, 0, 9, 8, 7, 0, 0, 0}));
}

TEST(BmpWriter, HeaderVersionsAndRle) {
    TIEBitmap b;
    Paint(b);
    // The 12-byte header takes 3-byte palette entries and is never run-length coded.
    Bytes f = Save(b, [](TIOParams& p) {
        p.BMP_Version = ioBMP_BMOS2V1;
        p.BMP_Compression = ioBMP_RLE;
        p.SamplesPerPixel = 1;
    });
    EXPECT_EQ(At32(f, 14), 12u);
    EXPECT_EQ(At16(f, 24), 8);
    EXPECT_EQ(At32(f, 10), 14u + 12u + 256u * 3u);
    EXPECT_EQ(f.size(), 14u + 12u + 768u + 24u * 7u);

    // The 64-byte header: 40 bytes as usual, then 24 zero bytes.
    f = Save(b, [](TIOParams& p) { p.BMP_Version = ioBMP_BMOS2V2; });
    EXPECT_EQ(At32(f, 14), 64u);
    EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 78), Bytes(24, 0));
    EXPECT_EQ(At32(f, 10), 78u);

    // RLE8: compression 1, the data ends with end-of-line and end-of-bitmap, and both sizes
    // count them.
    f = Save(b, [](TIOParams& p) {
        p.BMP_Compression = ioBMP_RLE;
        p.SamplesPerPixel = 1;
    });
    EXPECT_EQ(At32(f, 30), 1u);
    EXPECT_EQ(Bytes(f.end() - 4, f.end()), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(At32(f, 2), f.size());
    EXPECT_EQ(At32(f, 34), f.size() - At32(f, 10));

    f = Save(b, [](TIOParams& p) {
        p.BMP_Compression = ioBMP_RLE;
        p.BitsPerSample = 4;
    });
    EXPECT_EQ(At32(f, 30), 2u);
    EXPECT_EQ(At32(f, 46), 16u);
    EXPECT_EQ(At32(f, 50), 16u);
}

TEST(BmpWriter, TwoColoursAtOneBitPutTheDarkerFirst) {
    TIEBitmap b(9, 2, ie24RGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x)
            b.Pixels_ie24RGB(x, y) = (x + y) % 3 ? CreateRGB(255, 0, 0) : CreateRGB(0, 0, 255);
    b.Pixels_ie24RGB(0, 0) = CreateRGB(255, 0, 0);  // red is met first
    TIOParams params;
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
    const Bytes f = testing::EncodeBytes(b, params, IEWriteBMP);
    ASSERT_FALSE(f.empty());
    // Palette: blue (0, 0, 255 as B, G, R, 0), then red.
    EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 62), (Bytes{255, 0, 0, 0, 0, 0, 255, 0}));
    ASSERT_EQ(params.ColorMapCount, 2);
    EXPECT_EQ(params.ColorMap[0], CreateRGB(0, 0, 255));
    // Bottom row first: row 1 is x%3==2 blue ... bits 1 for red, 0 for blue.
    uint16_t bits = uint16_t(f[62] << 8 | f[63]);
    for (int x = 0; x < 9; ++x) EXPECT_EQ((bits >> (15 - x)) & 1, (x + 1) % 3 ? 1 : 0) << x;

    const TDecoded back = Load(f);
    ASSERT_TRUE(back.Ok);
    for (int x = 0; x < 9; ++x) EXPECT_EQ(back.Bitmap->GetPixels(x, 0), b.GetPixels(x, 0)) << x;
}

TEST(BmpWriter, AlphaBlendedOntoWhiteUnlessHandled) {
    TIEBitmap b(2, 1, ie24RGB);
    b.Pixels_ie24RGB(0, 0) = CreateRGB(0, 0, 0);
    b.Pixels_ie24RGB(1, 0) = CreateRGB(200, 100, 0);
    b.GetAlphaChannel()->GetScanLine(0)[0] = 0;
    b.GetAlphaChannel()->GetScanLine(0)[1] = 255;

    Bytes f = Save(b);
    EXPECT_EQ(At16(f, 28), 24);
    // Transparent becomes white; opaque keeps its colour (within the blend's rounding).
    EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 57), (Bytes{255, 255, 255}));
    EXPECT_NEAR(f[58], 100, 1);
    EXPECT_NEAR(f[59], 200, 1);
    EXPECT_TRUE(b.HasAlphaChannel());  // the caller's picture keeps its channel
    EXPECT_EQ(b.Pixels_ie24RGB(0, 0), CreateRGB(0, 0, 0));

    f = Save(
        b, [](TIOParams&) {}, true);
    EXPECT_EQ(At16(f, 28), 32);
    EXPECT_EQ(At32(f, 50), 1u);
    EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 62), (Bytes{0, 0, 0, 0, 0, 100, 200, 255}));
    const TDecoded back = Load(f);
    ASSERT_TRUE(back.Ok);
    ASSERT_TRUE(back.Bitmap->HasAlphaChannel());
    EXPECT_EQ(back.Bitmap->GetAlphaChannel()->GetScanLine(0)[0], 0);
}

TEST(BmpWriter, TrueColourRoundTripIsExact) {
    TIEBitmap b(37, 5, ie24RGB);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 37; ++x) b.Pixels_ie24RGB(x, y) = CreateRGB(x * 7, y * 50, x ^ y);
    for (auto version : {ioBMP_BM3, ioBMP_BMOS2V1, ioBMP_BMOS2V2}) {
        const TDecoded back = Load(Save(b, [&](TIOParams& p) { p.BMP_Version = version; }));
        ASSERT_TRUE(back.Ok);
        EXPECT_EQ(back.Params->BMP_Version, version);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 37; ++x) ASSERT_EQ(back.Bitmap->GetPixels(x, y), b.GetPixels(x, y));
    }
}

TEST(BmpWriter, FewColoursSurvivePaletteDepthsExactly) {
    TIEBitmap b;
    Paint(b);  // 6 colours: the quantizer keeps them exactly
    for (int bps : {4, 8}) {
        for (bool rle : {false, true}) {
            const Bytes f = Save(b, [&](TIOParams& p) {
                p.BitsPerSample = bps;
                p.SamplesPerPixel = 1;
                p.BMP_Compression = rle ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
            });
            const TDecoded back = Load(f);
            ASSERT_TRUE(back.Ok);
            for (int y = 0; y < b.Height(); ++y)
                for (int x = 0; x < b.Width(); ++x)
                    ASSERT_EQ(back.Bitmap->GetPixels(x, y), b.GetPixels(x, y))
                        << bps << (rle ? " RLE " : " ") << x << "," << y;
        }
    }
}

TEST(BmpReader, HandMadeFiles) {
    const Bytes bw{0, 0, 0, 0, 255, 255, 255, 0}, wb{255, 255, 255, 0, 0, 0, 0, 0};
    // A 1-bit file whose palette is white then black shows the same picture as its inverse.
    TDecoded a = Load(MakeFile(3, 1, 1, 0, bw, {0xA0, 0, 0, 0}));
    const TDecoded b = Load(MakeFile(3, 1, 1, 0, wb, {0x40, 0, 0, 0}));
    ASSERT_TRUE(a.Ok);
    ASSERT_TRUE(b.Ok);
    EXPECT_EQ(a.Bitmap->PixelFormat(), ie1g);
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(a.Bitmap->GetPixels(x, 0), b.Bitmap->GetPixels(x, 0)) << x;
    EXPECT_EQ(a.Bitmap->GetPixels(0, 0), CreateRGB(255, 255, 255));

    // Other two-colour palettes keep their colours.
    a = Load(MakeFile(2, 1, 1, 0, {0, 0, 255, 0, 255, 0, 0, 0}, {0x40, 0, 0, 0}));
    ASSERT_TRUE(a.Ok);
    EXPECT_EQ(a.Bitmap->GetPixels(0, 0), CreateRGB(255, 0, 0));
    EXPECT_EQ(a.Bitmap->GetPixels(1, 0), CreateRGB(0, 0, 255));

    // 16 bits without masks: 5-5-5, each channel scaled to the full range.
    a = Load(MakeFile(2, 1, 16, 0, {}, {0xFF, 0x7F, 0x00, 0x7C}));
    ASSERT_TRUE(a.Ok);
    EXPECT_EQ(a.Bitmap->GetPixels(0, 0), CreateRGB(255, 255, 255));
    EXPECT_EQ(a.Bitmap->GetPixels(1, 0), CreateRGB(255, 0, 0));

    // Resolution: none gives the global default, 2835 pixels per metre 72 DPI.
    a = Load(MakeFile(1, 1, 24, 0, {}, {1, 2, 3, 0}, 0));
    ASSERT_TRUE(a.Ok);
    EXPECT_EQ(a.Params->DpiX(), 300);
    a = Load(MakeFile(1, 1, 24, 0, {}, {1, 2, 3, 0}, 2835));
    ASSERT_TRUE(a.Ok);
    EXPECT_EQ(a.Params->DpiX(), 72);
    EXPECT_EQ(a.Params->BitsPerSample, 8);
    EXPECT_EQ(a.Params->SamplesPerPixel, 3);

    // Palette indices beyond the palette stay inside it (grey of the index).
    a = Load(MakeFile(2, 1, 8, 0, {9, 9, 9, 0}, {0, 200, 0, 0}));
    ASSERT_TRUE(a.Ok);
    EXPECT_EQ(a.Bitmap->GetPixels(0, 0), CreateRGB(9, 9, 9));
    EXPECT_EQ(a.Bitmap->GetPixels(1, 0), CreateRGB(200, 200, 200));

    // Native pixel format keeps palette pictures as indices with their palette.
    a = Load(MakeFile(2, 1, 4, 0, {1, 2, 3, 0, 4, 5, 6, 0}, {0x10, 0, 0, 0}), true, true);
    ASSERT_TRUE(a.Ok);
    EXPECT_EQ(a.Bitmap->PixelFormat(), ie8p);
    EXPECT_EQ(a.Bitmap->GetScanLine(0)[0], 1);
    EXPECT_EQ(a.Bitmap->GetPalette(1), (TRGB{4, 5, 6}));
}

TEST(BmpReader, AlphaOnlyWhenTransparencyIsReal) {
    auto file = [](uint8_t a0, uint8_t a1, int32_t h) {
        return MakeFile(1, h, 32, 0, {}, {10, 20, 30, a0, 40, 50, 60, a1});
    };
    TDecoded b;
    for (auto [a0, a1] : {std::pair{0, 0}, {255, 255}}) {
        b = Load(file(uint8_t(a0), uint8_t(a1), 2));
        ASSERT_TRUE(b.Ok);
        EXPECT_FALSE(b.Bitmap->HasAlphaChannel()) << a0;
    }
    // Mixed alpha is kept, at the same pixels in bottom-up and top-down files.
    b = Load(file(0, 128, 2));
    ASSERT_TRUE(b.Ok);
    ASSERT_TRUE(b.Bitmap->HasAlphaChannel());
    EXPECT_EQ(b.Bitmap->GetAlphaChannel()->GetScanLine(1)[0], 0);  // first stored: the bottom
    EXPECT_EQ(b.Bitmap->Pixels_ie24RGB(0, 1), CreateRGB(30, 20, 10));
    b = Load(file(0, 128, -2));
    ASSERT_TRUE(b.Ok);
    EXPECT_EQ(b.Bitmap->GetAlphaChannel()->GetScanLine(0)[0], 0);
    EXPECT_EQ(b.Bitmap->Pixels_ie24RGB(0, 0), CreateRGB(30, 20, 10));
    // Without transparency handling no channel is made.
    b = Load(file(0, 128, 2), false);
    ASSERT_TRUE(b.Ok);
    EXPECT_FALSE(b.Bitmap->HasAlphaChannel());
}

TEST(BmpReader, BadFilesFailCleanly) {
    Bytes notBm = MakeFile(1, 1, 24, 0, {}, {1, 2, 3, 0});
    notBm[1] = 'A';
    Bytes huge = MakeFile(100000, 100000, 24, 0, {}, {});
    huge.resize(60, 0);
    Bytes rle = MakeFile(4, 4, 8, 1, Bytes(1024, 0), {0, 5, 1, 2, 3, 4, 5, 0});
    // 100 bytes: headers, a two-colour palette and 38 bytes of RLE8 runs that declare
    // 30000 x 30000 pixels. The size is under the pixel limit, so only the check of the
    // declared size against the bytes the file holds stops a 900-megapixel allocation.
    Bytes rleRuns;
    for (int i = 0; i < 18; ++i) rleRuns.insert(rleRuns.end(), {255, 1});
    rleRuns.insert(rleRuns.end(), {0, 1});
    const Bytes rleBomb = MakeFile(30000, 30000, 8, 1, Bytes(8, 0), rleRuns);
    // A 256-colour file cut inside its palette.
    Bytes shortPalette = MakeFile(2, 2, 8, 0, Bytes(1024, 0), Bytes(8, 0));
    SetLE32(shortPalette, 46, 0);  // ClrUsed 0: all 256 entries
    shortPalette.resize(14 + 40 + 100);
    struct Case {
        const char* what;
        Bytes file;
        const char* reason;
    } const cases[] = {
        {"signature", notBm, "signature"},
        {"60 bytes declaring 100000 x 100000", huge, "exceeds"},
        {"2 bits per pixel", MakeFile(1, 1, 2, 0, Bytes(16, 0), {0, 0, 0, 0}), "bits per pixel"},
        {"RLE8 at 4 bits", MakeFile(1, 1, 4, 1, Bytes(64, 0), {0, 1}), "compression"},
        {"zero height", MakeFile(1, 0, 24, 0, {}, {}), "size"},
        {"rows cut short", MakeFile(2, 3, 24, 0, {}, Bytes(12, 0)), "cut short"},
        {"100-byte RLE8 file declaring 30000 x 30000", rleBomb,
         "header declares 900000000 bytes of picture data in 38 bytes of file"},
        {"palette cut short", shortPalette,
         "BMP: palette of 256 entries at offset 54 exceeds the file's 154 bytes"},
        {"info header cut short",
         [] {
             Bytes f = MakeFile(1, 1, 24, 0, {}, {1, 2, 3, 0});
             f.resize(30);
             return f;
         }(),
         "BMP: info header of 40 bytes at offset 14 exceeds the file's 30 bytes"},
        {"absolute group past the row end", rle, "corrupt"},
        {"header size 5",
         [] {
             Bytes f = MakeFile(1, 1, 24, 0, {}, {1, 2, 3, 0});
             SetLE32(f, 14, 5);
             return f;
         }(),
         "header size"},
    };
    ASSERT_EQ(rleBomb.size(), 100u);
    for (const Case& c : cases) {
        TDecoded r;
        EXPECT_NO_THROW(r = Load(c.file)) << c.what;
        EXPECT_FALSE(r.Ok) << c.what;
        EXPECT_NE(r.Reason.find(c.reason), std::string::npos) << c.what << ": " << r.Reason;
    }
}

TEST(BmpReader, EveryPrefixOfAValidFileFailsCleanlyOrLoads) {
    TIEBitmap b;
    Paint(b);
    for (auto setup : {+[](TIOParams&) {},
                       +[](TIOParams& p) {
                           p.BMP_Compression = ioBMP_RLE;
                           p.SamplesPerPixel = 1;
                       },
                       +[](TIOParams& p) { p.BitsPerSample = 1; }}) {
        const Bytes f = Save(b, setup);
        ASSERT_FALSE(f.empty());
        const TDecoded wholeLoad = Load(f);
        ASSERT_TRUE(wholeLoad.Ok);
        const TIEBitmap& whole = *wholeLoad.Bitmap;
        const bool rle = wholeLoad.Params->BMP_Compression == ioBMP_RLE;
        // Rows the prefix gives as the whole file does, counted from the first stored (the
        // bottom one).
        int kept = 0;
        for (size_t n = 0; n < f.size(); ++n) {
            TDecoded r;
            ASSERT_NO_THROW(r = Load(Bytes(f.begin(), f.begin() + ptrdiff_t(n)))) << n;
            if (!r.Ok) {
                ASSERT_FALSE(r.Reason.empty()) << n;
                continue;
            }
            const TIEBitmap& out = *r.Bitmap;
            if (!rle) {
                // Rows cut short fail, so a prefix that loads is the whole picture.
                ASSERT_TRUE(testing::SamePicture(out, whole)) << n;
                continue;
            }
            // Compressed data cut short keeps the rows it holds: a longer prefix never gives
            // fewer of them.
            ASSERT_EQ(out.Width(), whole.Width()) << n;
            ASSERT_EQ(out.Height(), whole.Height()) << n;
            ASSERT_EQ(out.PixelFormat(), whole.PixelFormat()) << n;
            const size_t rowBytes = size_t((int64_t(out.Width()) * out.GetBitCount() + 7) / 8);
            int same = 0;
            while (same < out.Height() &&
                   std::memcmp(out.GetScanLine(out.Height() - 1 - same),
                               whole.GetScanLine(out.Height() - 1 - same), rowBytes) == 0)
                ++same;
            EXPECT_GE(same, kept) << n;
            kept = same;
        }
    }
}

// Files written at every depth, header version and compression are read by Pillow and
// ImageMagick with the pixels our reader sees.
TEST(BmpWriter, PeersReadWhatWeWrite) {
    TESSALY_REQUIRE_TOOL(testing::PeerToolsPresent(), "Pillow or ImageMagick");
    testing::TTempDir dir;
    TIEBitmap picture;
    Paint(picture);
    picture.GetAlphaChannel()->Fill(255);
    picture.GetAlphaChannel()->GetScanLine(3)[4] = 90;
    struct Config {
        int bps, spp;
        TIOBMPVersion version;
        bool rle, alpha;
    };
    std::vector<Config> configs;
    for (auto v : {ioBMP_BM3, ioBMP_BMOS2V1, ioBMP_BMOS2V2}) {
        for (auto [bps, spp] : {std::pair{1, 1}, {4, 1}, {8, 1}, {8, 3}}) {
            configs.push_back({bps, spp, v, false, false});
            if ((bps == 4 || bps == 8) && spp == 1 && v != ioBMP_BMOS2V1)
                configs.push_back({bps, spp, v, true, false});
        }
        configs.push_back({8, 4, v, false, true});
    }
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<TDecoded> ours(configs.size());
    for (size_t i = 0; i < configs.size(); ++i) {
        const Config& c = configs[i];
        const Bytes f = Save(
            picture,
            [&](TIOParams& p) {
                p.BitsPerSample = c.bps, p.SamplesPerPixel = c.spp, p.BMP_Version = c.version;
                p.BMP_Compression = c.rle ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
            },
            c.alpha);
        ASSERT_FALSE(f.empty());
        ours[i] = Load(f);
        ASSERT_TRUE(ours[i].Ok) << i;
        const auto path = dir.Path() / (std::to_string(i) + ".bmp");
        testing::WriteAll(path, f);
        files.emplace_back("bmp", path.string());
    }
    const testing::TPeerDecodes peers = testing::DecodeWithPeers(files);
    for (size_t i = 0; i < configs.size(); ++i) {
        const Config& c = configs[i];
        SCOPED_TRACE(::testing::Message() << "bits " << c.bps << "x" << c.spp << " version "
                                          << int(c.version) << (c.rle ? " RLE" : ""));
        // The 32-bit file without bit fields: Pillow ignores its alpha bytes; compare colours.
        ASSERT_TRUE(peers.Pillow[i].has_value());
        EXPECT_EQ(testing::ComparePixels(*ours[i].Bitmap, *peers.Pillow[i], 0), "");
        // ImageMagick reads the palette of a 64-byte header as 3-byte entries; Pillow reads
        // the 4-byte entries these headers have.
        if (c.version == ioBMP_BMOS2V2 && c.spp == 1) continue;
        ASSERT_TRUE(peers.Magick[i].has_value());
        EXPECT_EQ(testing::ComparePixels(*ours[i].Bitmap, *peers.Magick[i], 0), "");
    }
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// A 200-megapixel picture (600 MB of pixels) loads and saves in file-backed storage. Too slow
// for every run; run by hand with --gtest_also_run_disabled_tests and watch the peak memory.
TEST(BmpReader, DISABLED_HugePictureLoadsAndSavesInFileBackedStorage) {
    testing::TTempDir dir;
    const int w = 20000, h = 10000;
    {
        // Header and rows written directly: a grey ramp per row.
        Bytes head = MakeFile(w, h, 24, 0, {}, {});
        SetLE32(head, 2, uint32_t(54 + int64_t(w) * 3 * h));
        TIEFileStream f(dir.Path() / "big.bmp", fmCreate);
        f.WriteBuffer(head.data(), head.size());
        Bytes row(size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            std::fill(row.begin(), row.end(), uint8_t(y));
            f.WriteBuffer(row.data(), row.size());
        }
    }
    RegisterCodecs();
    // Pictures above 64 MB go to a temporary file (the default threshold is most of the RAM).
    const int64_t saved = IEGlobalSettings().DefMinFileSize;
    IEGlobalSettings().DefMinFileSize = int64_t(64) << 20;
    TIEBitmap b;
    IEGlobalSettings().DefMinFileSize = saved;
    TPictureIO io(b);
    ASSERT_TRUE(io.LoadFromFile(dir.Path() / "big.bmp", true));
    EXPECT_EQ(b.Location(), ieFile);
    EXPECT_EQ(b.GetPixels(5, 0), (TRGB{uint8_t(h - 1), uint8_t(h - 1), uint8_t(h - 1)}));
    ASSERT_TRUE(io.SaveToFile(dir.Path() / "copy.bmp"));
    EXPECT_EQ(std::filesystem::file_size(dir.Path() / "copy.bmp"),
              std::filesystem::file_size(dir.Path() / "big.bmp"));
}

}  // namespace
}  // namespace tessaly
