/*
 * Tests the PNM reader and writer through their codec entry points. Load decodes bytes with
 * IEReadPXM, optionally keeping 16-bit samples, and Save encodes with WritePXM, flagging a failed
 * write. The reader tests trace how each magic number's samples are scaled by maxval to 8 bits,
 * how comments are collected, and which reason a broken header or body fails with. The writer
 * tests check how BitsPerSample and SamplesPerPixel pick the variant, and that ImageMagick and
 * Pillow read back the pixels our reader sees.
 */
#include "codecs/pnm/pnm_codec.h"

#include <gtest/gtest.h>

#include "peer_decode.h"
#include "reference_tools.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;

// Used with "s literals so that embedded zero bytes in the sample data stay in the file; a plain
// char literal would end at the first zero.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

using testing::TDecoded;

// Loads through the codec table's entry point; Native keeps 16-bit samples.
TDecoded Load(const Bytes& File, bool Native = false) {
    TIOParams options;
    options.NativePixelFormat = Native;
    return testing::DecodeBytes(File, IEReadPXM, &options);
}

Bytes Save(TIEBitmap& Bitmap, TIOParams& Params) {
    const testing::TEncoded w = testing::Encode(Bitmap, Params, WritePXM);
    // A failed write is recorded but does not stop the test; the caller then gets whatever bytes
    // the encoder returned.
    EXPECT_TRUE(w.Ok) << w.Reason;
    return w.Bytes;
}

TRGB Grey(uint8_t v) { return TRGB{v, v, v}; }

TEST(PxmReader, VariantsAndScaling) {
    TDecoded d;
    // P5 with maxval 15: 15 and 7 become 255 and 119.
    d = Load(Text("P5 2 1 15\n\x0f\x07"s));
    ASSERT_TRUE(d.Ok) << d.Reason;
    EXPECT_EQ(d.Bitmap->PixelFormat(), ie24RGB);
    EXPECT_EQ(d.Bitmap->GetPixels(0, 0), Grey(255));
    EXPECT_EQ(d.Bitmap->GetPixels(1, 0), Grey(119));
    EXPECT_EQ(d.Params->BitsPerSample, 8);
    EXPECT_EQ(d.Params->SamplesPerPixel, 1);
    // The file has no resolution, and the reader reports 300 dpi for it.
    EXPECT_EQ(d.Params->DpiX(), 300);

    // P6 with maxval 15 is scaled the same way (red, green, blue in the file).
    d = Load(Text("P6 1 1 15\n\x0f\x00\x07"s));
    ASSERT_TRUE(d.Ok) << d.Reason;
    EXPECT_EQ(d.Bitmap->GetPixels(0, 0), CreateRGB(255, 0, 119));

    // P4: rows of whole bytes, a set bit is black.
    d = Load(Text("P4 10 2\n\x80\x40\xff\xc0"s));
    ASSERT_TRUE(d.Ok) << d.Reason;
    EXPECT_EQ(d.Bitmap->PixelFormat(), ie1g);
    EXPECT_EQ(d.Bitmap->GetPixels(0, 0), Grey(0));
    EXPECT_EQ(d.Bitmap->GetPixels(1, 0), Grey(255));
    EXPECT_EQ(d.Bitmap->GetPixels(9, 0), Grey(0));
    EXPECT_EQ(d.Bitmap->GetPixels(9, 1), Grey(0));
    EXPECT_EQ(d.Params->BitsPerSample, 1);

    // Text variants: P1 digits may touch; P2 and P3 values above maxval count as maxval.
    d = Load(Text("P1 3 1\n1 01"s));
    ASSERT_TRUE(d.Ok) << d.Reason;
    EXPECT_EQ(d.Bitmap->GetPixels(0, 0), Grey(0));
    EXPECT_EQ(d.Bitmap->GetPixels(1, 0), Grey(255));
    // 50 of 100 scales to 127, so the division truncates 127.5. 900 is clamped to 100 and becomes
    // 255.
    d = Load(Text("P2 3 1 100 0 50 900"s));
    ASSERT_TRUE(d.Ok) << d.Reason;
    EXPECT_EQ(d.Bitmap->GetPixels(1, 0), Grey(127));
    EXPECT_EQ(d.Bitmap->GetPixels(2, 0), Grey(255));
    // With maxval 2, the samples 2, 1, 0 become 255, 127, 0.
    d = Load(Text("P3 1 1 2 2 1 0"s));
    ASSERT_TRUE(d.Ok) << d.Reason;
    EXPECT_EQ(d.Bitmap->GetPixels(0, 0), CreateRGB(255, 127, 0));
    EXPECT_EQ(d.Params->SamplesPerPixel, 3);

    // 16-bit samples: high byte at 65535 (P6), scaled otherwise; kept with native format.
    d = Load(Text("P6 1 1 65535\n\xff\xff\x80\x7f\x01\x00"s));
    ASSERT_TRUE(d.Ok) << d.Reason;
    EXPECT_EQ(d.Bitmap->GetPixels(0, 0), CreateRGB(255, 128, 1));
    EXPECT_EQ(d.Params->BitsPerSample, 16);
    // The big-endian sample is 0x01F4, which is 500. Against 1000 it scales to 127 in 8 bits; kept
    // native it scales to 32767 in 16 bits.
    d = Load(Text("P5 1 1 1000\n\x01\xf4"s));
    ASSERT_TRUE(d.Ok) << d.Reason;
    EXPECT_EQ(d.Bitmap->GetPixels(0, 0), Grey(127));
    d = Load(Text("P5 1 1 1000\n\x01\xf4"s), true);
    ASSERT_TRUE(d.Ok) << d.Reason;
    EXPECT_EQ(d.Bitmap->PixelFormat(), ie16g);
    EXPECT_EQ(d.Bitmap->Pixels_ie16g(0, 0), 32767);
    // At maxval 65535 the native samples come through unchanged, read big-endian.
    d = Load(Text("P6 1 1 65535\n\x12\x34\x00\x01\xff\xff"s), true);
    ASSERT_TRUE(d.Ok) << d.Reason;
    EXPECT_EQ(d.Bitmap->PixelFormat(), ie48RGB);
    EXPECT_EQ(d.Bitmap->Pixels_ie48RGB(0, 0), (TRGB48{0x1234, 1, 0xFFFF}));
}

TEST(PxmReader, CommentsAreTrimmedAndWrittenBack) {
    // Surrounding spaces are trimmed from each comment, and a comment placed between width and
    // height is collected too.
    const TDecoded d = Load(Text("P5\n#  made by scanner  \n2 # second\n1\n255\n\x01\x02"s));
    ASSERT_TRUE(d.Ok) << d.Reason;
    TIEBitmap& b = *d.Bitmap;
    TIOParams& p = *d.Params;
    ASSERT_EQ(p.PXM_Comments, (std::vector<std::string>{"made by scanner", "second"}));
    EXPECT_EQ(b.GetPixels(1, 0), Grey(2));
    // One comment and 8-bit three-sample parameters turn the grey picture into a P6 file. The
    // comment follows the magic number, and each grey value is repeated in all three channels.
    p.PXM_Comments = {"made by scanner"};
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    const Bytes f = Save(b, p);
    EXPECT_EQ(std::string(f.begin(), f.end()),
              "P6 \n# made by scanner\n2 1 255\n\x01\x01\x01\x02\x02\x02");
}

TEST(PxmWriter, VariantRules) {
    TIEBitmap rgb(2, 1, ie24RGB);
    rgb.Pixels_ie24RGB(0, 0) = CreateRGB(255, 0, 0);
    rgb.Pixels_ie24RGB(1, 0) = CreateRGB(0, 0, 255);
    struct Case {
        const char* what;
        int bps, spp;
        std::string want;
    } const cases[] = {
        {"true colour", 8, 3, std::string("P6 2 1 255\n\xff\0\0\0\0\xff", 17)},
        // Parameters of a 16-bit graymap loaded without native format: 8-bit P6.
        {"16-bit grey parameters", 16, 1, std::string("P6 2 1 255\n\xff\0\0\0\0\xff", 17)},
        {"grey", 8, 1, std::string("P5 2 1 255\n\x35\x14", 13)},
        {"48-bit colour", 16, 3, std::string("P6 2 1 65535\n\xff\xff\0\0\0\0\0\0\0\0\xff\xff", 25)},
    };
    for (const Case& c : cases) {
        TIOParams p;
        p.BitsPerSample = c.bps;
        p.SamplesPerPixel = c.spp;
        const Bytes f = Save(rgb, p);
        EXPECT_EQ(std::string(f.begin(), f.end()), c.want) << c.what;
    }

    // 1 x 1 parameters on a colour picture: the container's black-and-white conversion.
    TIOParams p;
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    TIEBitmap bw(10, 1, ie24RGB);
    bw.Fill(0xFFFFFF);
    bw.Pixels_ie24RGB(3, 0) = CreateRGB(0, 0, 0);
    const Bytes f = Save(bw, p);
    // The eight header bytes "P4 10 1\n" are followed by one row of two bytes.
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "P4 10 1\n");
    EXPECT_EQ(f[8], 0x10);
    EXPECT_EQ(f[9] & 0xC0, 0);
}

// Each reason is matched as a substring. A header that ends early names the offset where the file
// ended, which equals the file's length.
TEST(PxmReader, BadFilesFailCleanly) {
    struct Case {
        const char* what;
        std::string file;
        const char* reason;
    } const cases[] = {
        {"text maxval 0", "P2 2 1 0 0 0", "maximum"},
        {"binary maxval 0", "P5 2 1 0\n\0\0"s, "maximum"},
        {"binary maxval above 16 bits", "P6 1 1 70000\n\0\0\0\0\0\0"s, "maximum"},
        {"unknown magic", "P7 1 1 255\n\0"s, "magic"},
        {"zero width", "P6 0 1 255\n", "size"},
        {"header ends before the width", "P6\n",
         "the width in the header at offset 3 exceeds the file's 3 bytes"},
        {"header ends before the height", "P4 8",
         "the height in the header at offset 4 exceeds the file's 4 bytes"},
        {"header ends before the maximum", "P5 3 2 # no more\n",
         "maximum sample value in the header at offset 17 exceeds the file's 17 bytes"},
        {"width beyond 32 bits", "P5 99999999999 1 255\n", "size"},
        {"huge picture, few bytes", "P6 100000 100000 255\n\1\2\3", "exceeds"},
        {"binary rows cut short", "P5 4 4 255\nabcdefgh", "cut short"},
        {"text samples cut short", "P3 10 10 255\n1 2 3", "cut short"},
    };
    for (const Case& c : cases) {
        TDecoded r;
        // A bad file must come back as a failure with a reason, not as an exception.
        EXPECT_NO_THROW(r = Load(Text(c.file))) << c.what;
        EXPECT_FALSE(r.Ok) << c.what;
        EXPECT_NE(r.Reason.find(c.reason), std::string::npos) << c.what << ": " << r.Reason;
    }
}

// Detection needs a known magic number and a usable header; a zero width is refused. The stream
// must be left at position 0 so that the real read can start over.
TEST(PxmDetect, MagicSizeAndComments) {
    struct Case {
        std::string head;
        bool is;
    } const cases[] = {
        {"P6 12 3 255\n", true}, {"P1\n# c\n4 4\n", true}, {"P4\n3\n", false},
        {"P7 WIDTH 1\n", false}, {"xP6 1 1 255", false},   {"P6 0 1 255", false},
    };
    for (const Case& c : cases) {
        const Bytes d = Text(c.head);
        TIEMemoryStream s{std::span<const uint8_t>(d)};
        EXPECT_EQ(IsPXM(s), c.is) << c.head;
        EXPECT_EQ(s.Position(), 0);
    }
}

// Every variant we write is read by Pillow and ImageMagick with the pixels our reader sees.
TEST(PxmWriter, PeersReadWhatWeWrite) {
    // The test is skipped when neither peer tool is installed.
    TESSALY_REQUIRE_TOOL(testing::PeerToolsPresent(), "Pillow or ImageMagick");
    testing::TTempDir dir;
    TIEBitmap rgb(13, 5, ie24RGB);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            rgb.Pixels_ie24RGB(x, y) = CreateRGB(x * 19, y * 60, 255 - x * y);
    TIEBitmap wide(3, 2, ie48RGB);
    wide.Fill(0);
    // Row 1 spans the red range, with green at full and blue at 256, which is 1 in its high byte.
    // Row 0 stays black.
    for (int x = 0; x < 3; ++x) wide.Pixels_ie48RGB(x, 1) = TRGB48{uint16_t(x * 30000), 65535, 256};
    struct Config {
        int bps, spp;
        TIEBitmap* picture;
    } const configs[] = {{1, 1, &rgb}, {8, 1, &rgb}, {8, 3, &rgb}, {16, 3, &rgb}, {16, 3, &wide}};
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<TDecoded> ours(std::size(configs));
    for (size_t i = 0; i < std::size(configs); ++i) {
        TIOParams p;
        p.BitsPerSample = configs[i].bps;
        p.SamplesPerPixel = configs[i].spp;
        p.PXM_Comments = {"written by a test"};
        const Bytes f = Save(*configs[i].picture, p);
        // The peers are compared with our reading of the written file, not with the source
        // picture. Conversions the writer makes, such as to 1 bit or grey, therefore show up on
        // both sides.
        ours[i] = Load(f);
        ASSERT_TRUE(ours[i].Ok) << i;
        const auto path = dir.Path() / (std::to_string(i) + ".pnm");
        testing::WriteAll(path, f);
        files.emplace_back("pnm", path.string());
    }
    const testing::TPeerDecodes peers = testing::DecodeWithPeers(files);
    for (size_t i = 0; i < std::size(configs); ++i) {
        // Pillow keeps 16-bit graymaps in 32-bit integers and skips them; 16-bit pixmaps it
        // reduces to their high byte, as we do.
        const int tol = configs[i].bps == 16 ? 1 : 0;
        ASSERT_TRUE(peers.Magick[i].has_value()) << i;
        EXPECT_EQ(testing::ComparePixels(*ours[i].Bitmap, *peers.Magick[i], tol), "") << i;
        ASSERT_TRUE(peers.Pillow[i].has_value()) << i;
        EXPECT_EQ(testing::ComparePixels(*ours[i].Bitmap, *peers.Pillow[i], tol), "") << i;
    }
}

}  // namespace
}  // namespace tessaly
