// WBMP: the header's multi-byte sizes, the written bytes, pictures of any size written whole,
// hostile headers, and the corpus and our own files against netpbm and ImageMagick.
#include "codecs/wbmp/wbmp_codec.h"

#include <gtest/gtest.h>

#include "peer_decode.h"
#include "reference_tools.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
using Bytes = std::vector<uint8_t>;

// The lambda drops the TIOParams it is handed, so WriteWBMP works from the bitmap and the progress
// record alone; the bytes come back whole, which lets the tests below compare them exactly.
Bytes Save(TIEBitmap& Bitmap) {
    TIOParams params;
    return EncodeBytes(Bitmap, params, [](TIEStream& S, TIEBitmap& B, TIOParams&, TProgressRec& P) {
        return WriteWBMP(S, B, P);
    });
}

// The result carries Ok, Aborting, Reason, the decoded Bitmap and the Params the reader filled in,
// and the tests check each of these.
TDecoded Load(const Bytes& File) {
    return DecodeBytes(File, [](TIEStream& S, TIEBitmap& B, TIOParams& Pa, TProgressRec& P) {
        return ReadWBMP(S, B, Pa, P, false);
    });
}

// A picture whose pixel (x, y) is white when (x * 7 + y * 3) % 5 < 2.
bool PatternWhite(int x, int y) { return (x * 7 + y * 3) % 5 < 2; }
// Painting from PatternWhite lets a reloaded picture be checked pixel by pixel against the
// formula, so no second copy of the expected picture is kept.
void PaintPattern(TIEBitmap& B) {
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) B.SetPixels_ie1g(x, y, PatternWhite(x, y));
}

TEST(WbmpWriter, SmallPictureIsHeaderAndRows) {
    TIEBitmap pic(10, 3, ie1g);
    pic.Fill(0);
    pic.SetPixels_ie1g(0, 0, true);
    pic.SetPixels_ie1g(9, 2, true);
    const Bytes file = Save(pic);
    // Type 0, fixed header 0, width 10 and height 3 each fit one byte. Rows take (10 + 7) / 8 = 2
    // bytes each. Pixel (0, 0) is the top bit of row 0, which gives 0x80. Pixel (9, 2) is bit 9 of
    // row 2, so it lands in that row's second byte, one place below the top bit: 0x40.
    const Bytes want = {0x00, 0x00, 0x0A, 0x03, 0x80, 0x00, 0x00, 0x00, 0x00, 0x40};
    EXPECT_EQ(file, want);
}

TEST(WbmpWriter, SizesOf128AndMoreTakeTwoBytes) {
    TIEBitmap pic(200, 100, ie1g);
    pic.Fill(1);
    const Bytes file = Save(pic);
    // Five header bytes are type, fixed header, two for the width and one for the height. Each row
    // is 200 / 8 = 25 bytes.
    ASSERT_EQ(file.size(), 5u + 25u * 100u);
    // 200 = 1 * 128 + 72, so the width is written as 0x80 | 1 and then 72 (0x48), and only the
    // last byte lacks the top bit. The height 100 (0x64) fits in one byte.
    EXPECT_EQ(file[2], 0x81);
    EXPECT_EQ(file[3], 0x48);
    EXPECT_EQ(file[4], 0x64);
    const TDecoded back = Load(file);
    ASSERT_TRUE(back.Ok) << back.Reason;
    EXPECT_EQ(back.Bitmap->Width(), 200);
    EXPECT_EQ(back.Bitmap->Height(), 100);
    // The reader reports 300 dpi and one bit per sample for every WBMP, since the format stores
    // neither.
    EXPECT_EQ(back.Params->DpiX(), 300);
    EXPECT_EQ(back.Params->BitsPerSample, 1);
}

// Pictures of any size are written whole, each side as a multi-byte integer; the caller's
// picture is left as it is.
TEST(WbmpWriter, LargePicturesAreWrittenWhole) {
    struct {
        int w, h;
        Bytes sizeBytes;
    } const cases[] = {{400, 300, {0x83, 0x10, 0x82, 0x2C}},
                       {300, 600, {0x82, 0x2C, 0x84, 0x58}},
                       {2000, 3, {0x8F, 0x50, 0x03}},
                       {255, 255, {0x81, 0x7F, 0x81, 0x7F}},
                       {20000, 2, {0x81, 0x9C, 0x20, 0x02}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        TIEBitmap pic(c.w, c.h, ie1g);
        PaintPattern(pic);
        const Bytes file = Save(pic);
        // The length is two leading bytes, the size bytes, and h rows of ceil(w / 8) bytes. For
        // 2000 x 3 that is 2 + 3 + 250 * 3 = 755.
        ASSERT_EQ(file.size(), 2 + c.sizeBytes.size() + size_t(c.w + 7) / 8 * c.h);
        EXPECT_EQ(Bytes(file.begin() + 2, file.begin() + 2 + c.sizeBytes.size()), c.sizeBytes);
        const TDecoded back = Load(file);
        ASSERT_TRUE(back.Ok) << back.Reason;
        // These check that writing did not shrink or alter the caller's bitmap.
        EXPECT_EQ(pic.Width(), c.w);
        EXPECT_EQ(pic.Height(), c.h);
        ASSERT_EQ(back.Bitmap->Width(), c.w);
        ASSERT_EQ(back.Bitmap->Height(), c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(back.Bitmap->GetPixels_ie1g(x, y), PatternWhite(x, y)) << x << "," << y;
    }
}

// A colour picture is written after conversion to black and white, on a copy: white is a 1.
TEST(WbmpWriter, ColourPictureIsConvertedOnACopy) {
    TIEBitmap pic;
    pic.Allocate(9, 2, TRGB{0, 0, 0}, 255);
    pic.SetPixels(8, 1, TRGB{255, 255, 255});
    pic.SetPixels(0, 0, TRGB{250, 250, 250});
    const Bytes file = Save(pic);
    EXPECT_EQ(pic.PixelFormat(), ie24RGB);
    // Each row is 2 bytes. The grey 250 pixel at (0, 0) comes out white (0x80 in row 0), like the
    // pure white pixel at (8, 1), which sets the top bit of row 1's second byte. The check above
    // it shows the source stays 24-bit.
    const Bytes want = {0, 0, 9, 2, 0x80, 0x00, 0x00, 0x80};
    EXPECT_EQ(file, want);
}

TEST(WbmpReader, BadHeadersFailWithTheirReason) {
    struct {
        const char* why;
        Bytes file;
        const char* reason;
    } const cases[] = {
        {"type 1", {0x01, 0x00, 0x02, 0x02, 0xFF, 0xFF}, "type 1"},
        {"extension headers", {0x00, 0x80, 0x01, 0x02, 0x02, 0xFF, 0xFF}, "fixed header"},
        {"zero width", {0x00, 0x00, 0x00, 0x02, 0xFF}, "0 x 2"},
        {"zero height", {0x00, 0x00, 0x02, 0x00, 0xFF}, "2 x 0"},
        {"five-byte width", {0x00, 0x00, 0x81, 0x80, 0x80, 0x80, 0x01, 0x01, 0xFF}, "4 bytes"},
        {"header cut short", {0x00, 0x00, 0x81}, "exceeds the file's 3 bytes"},
        {"empty", {}, "type"},
        // 16383 x 16383 pixels need 33 MB of rows; 6 bytes cannot hold them.
        {"huge", {0x00, 0x00, 0xFF, 0x7F, 0xFF, 0x7F}, "bytes"},
        // 2^28 - 1 squared is over the pixel limit.
        {"over the limit", {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}, "limit"},
    };
    // Each hostile header must fail, set the abort flag, and name its fault in Reason. An empty
    // file fails at the type byte, and a five-byte size fails because a size may span at most 4
    // bytes.
    for (const auto& c : cases) {
        const TDecoded r = Load(c.file);
        EXPECT_FALSE(r.Ok) << c.why;
        EXPECT_TRUE(r.Aborting) << c.why;
        EXPECT_NE(r.Reason.find(c.reason), std::string::npos) << c.why << ": " << r.Reason;
    }
}

// Rows that end early fail the load but keep what was read.
TEST(WbmpReader, ShortRowsKeepTheRowsRead) {
    // An 8 x 3 picture needs one byte per row, but only two row bytes follow the header, so the
    // third row (reported as row 2) is missing.
    const Bytes file = {0x00, 0x00, 0x08, 0x03, 0xAA, 0x55};
    const TDecoded r = Load(file);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Reason.find("cut short at row 2 of 3"), std::string::npos) << r.Reason;
    // The bitmap keeps its full height, and the rows that were read hold the file's bytes
    // unchanged, so the scanline bit order matches the file's.
    ASSERT_EQ(r.Bitmap->Height(), 3);
    EXPECT_EQ(r.Bitmap->GetScanLine(0)[0], 0xAA);
    EXPECT_EQ(r.Bitmap->GetScanLine(1)[0], 0x55);
}

bool LoadWbmpFile(const std::filesystem::path& Path, TIEBitmap& Bitmap, std::string& Reason) {
    TIEFileStream s(Path, fmOpenRead);
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    // Success needs both a true return and no abort. Reason is copied even on success, when it may
    // be empty.
    const bool ok = ReadWBMP(s, Bitmap, params, progress, false) && !aborting;
    Reason = progress.AbortReason;
    return ok;
}

// The corpus holds a 300 x 225 file: its sizes take two bytes each.
TEST(WbmpCorpus, LoadsLikePeers) {
    TESSALY_REQUIRE_TOOL(PeerToolsPresent(), "Pillow or ImageMagick");
    const auto files = CorpusFiles({"wbmp"});
    if (files.empty()) GTEST_SKIP() << "corpus absent";
    CheckAgainstPeers(
        files, "wbmp", LoadWbmpFile, [](const std::filesystem::path&) { return 0; },
        [](const std::filesystem::path&) { return false; });
    TIEBitmap big;
    std::string reason;
    // The 300 x 225 file stores 300 as 0x82 0x2C and 225 as 0x81 0x61, so both sizes go through
    // the two-byte path.
    ASSERT_TRUE(LoadWbmpFile(CorpusDir() / "wbmp/commons-imaging/"
                                           "Oregon_Scientific_DS6639_-_DSC_0307_-_small.wbmp",
                             big, reason))
        << reason;
    EXPECT_EQ(big.Width(), 300);
    EXPECT_EQ(big.Height(), 225);
}

// What we write, netpbm and ImageMagick both read at its size with the same pixels.
TEST(WbmpWriter, PeersReadWhatWeWrite) {
    TESSALY_REQUIRE_TOOL(PeerToolsPresent(), "Pillow or ImageMagick");
    TempDir dir;
    struct {
        int w, h;
    } const sizes[] = {{1, 1}, {13, 7}, {130, 200}, {400, 300}};
    std::vector<std::pair<std::string, std::string>> list;
    // The pictures are kept alive past the loop so that each can be compared by index with what
    // the peers decode.
    std::vector<std::unique_ptr<TIEBitmap>> pictures;
    for (const auto& s : sizes) {
        pictures.push_back(std::make_unique<TIEBitmap>(s.w, s.h, ie1g));
        PaintPattern(*pictures.back());
        // The name is the index before this file is added, so the files are 0.wbmp, 1.wbmp, and so
        // on. `/` binds before `+=`, so the extension is added to the whole path.
        const auto path = dir.Path() / ::testing::PrintToString(list.size()) += ".wbmp";
        WriteFileBytes(path, Save(*pictures.back()));
        list.emplace_back("wbmp", path.string());
    }
    // All files are decoded in one call. Each result list follows the order of list, so index i
    // pairs a peer's picture with pictures[i].
    const TPeerDecodes peers = DecodeWithPeers(list);
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].second);
        ASSERT_TRUE(peers.Magick[i]) << "ImageMagick cannot read it";
        ASSERT_TRUE(peers.Netpbm[i]) << "netpbm cannot read it";
        EXPECT_EQ(ComparePixels(*pictures[i], *peers.Magick[i], 0), "");
        EXPECT_EQ(ComparePixels(*pictures[i], *peers.Netpbm[i], 0), "");
    }
}

}  // namespace
}  // namespace tessaly
