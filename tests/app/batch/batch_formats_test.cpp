// Each raster format through the batch run, both ways: a picture written with --format WORD,
// and a file of the format kept as that format by the default output choice. Outputs are
// checked with independent readers (Pillow, netpbm's converters).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// A picture of three colours, which every palette format holds exactly.
TRgbPicture FewColours(int Width, int Height) {
    TRgbPicture p{Width, Height, {}};
    const uint8_t colours[3][3] = {{255, 0, 0}, {0, 128, 255}, {250, 250, 250}};
    for (int i = 0; i < Width * Height; ++i)
        p.Rgb.insert(p.Rgb.end(), colours[i % 3], colours[i % 3] + 3);
    return p;
}

// How the kept file is compared with the file it was made from.
enum class TKept {
    SameBytes,   // byte for byte
    SamePixels,  // Pillow decodes both to the same pixels
    SameSize,    // Pillow decodes it at the source's size
};

struct TFormatCase {
    const char* Word;  // --format WORD; also the output's extension
    // The picture written as the source (a PPM, or a 24-bit BMP with Bmp), and what Pillow
    // says of the output: its mode (not compared when null) and, with Exact, the source's
    // pixels. Pillow does not read every format (Pillow false).
    TRgbPicture Source;
    bool Bmp;
    bool Pillow;
    const char* PillowMode;
    bool Exact;
    // A netpbm converter that reads the output, and the size it must see (null: none).
    const char* Netpbm;
    std::pair<int, int> NetpbmSize;
    // The file kept as its format: a corpus file, "pillow" for a 40 x 30 pattern Pillow
    // writes, or "" for the output of the first run. KeptOptions are added to that run.
    const char* Kept;
    std::vector<std::string> KeptOptions;
    TKept Check;
};

class BatchFormats : public TBatchTest {
  protected:
    void SetUp() override {
        TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
        TBatchTest::SetUp();
    }
};

TEST_F(BatchFormats, FormatWordThenKeepTheFormat) {
    const fs::path corpus = TESSALY_CORPUS;
    const TFormatCase cases[] = {
        {"gif",
         FewColours(6, 4),
         false,
         true,
         "P",
         true,
         nullptr,
         {},
         "pillow",
         {},
         TKept::SamePixels},
        // 24 bits at the picture's own size: exact. The kept icon keeps the entry sizes read
        // from it (the picture is drawn into them), however large the box.
        {"ico",
         Pattern(40, 30),
         false,
         true,
         nullptr,
         true,
         nullptr,
         {},
         "",
         {"--enlarge", "--width", "64", "--height", "64"},
         TKept::SameSize},
        {"psd",
         Pattern(37, 21),
         false,
         true,
         "RGB",
         true,
         nullptr,
         {},
         "psd/pillow/hopper.psd",
         {},
         TKept::SamePixels},
        {"pcx",
         Pattern(37, 21),
         true,
         true,
         nullptr,
         true,
         "pcxtoppm",
         {37, 21},
         "pcx/kimageformats/rgb.pcx",
         {},
         TKept::SamePixels},
        {"tga",
         Pattern(40, 25),
         true,
         true,
         nullptr,
         true,
         "tgatoppm",
         {40, 25},
         "tga/kimageformats/rgb.tga",
         {},
         TKept::SamePixels},
        // Pillow reads no WBMP.
        {"wbmp",
         Pattern(300, 90),
         true,
         false,
         nullptr,
         false,
         "wbmptopbm",
         {300, 90},
         "wbmp/qt/qt-logo-small.wbmp",
         {},
         TKept::SameBytes},
    };
    for (const TFormatCase& c : cases) {
        SCOPED_TRACE(c.Word);
        ClearOut();
        const fs::path source = fIn / (c.Bmp ? "source.bmp" : "source.ppm");
        if (c.Bmp)
            WriteBmp24(source, c.Source);
        else
            WritePpm(source, c.Source);
        TCliRun r = Batch({"--format", c.Word}, {source});
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Out, source.filename().string() + "\tok\n");
        const fs::path written = fOut / (std::string("source.") + c.Word);
        ASSERT_EQ(FolderNames(fOut), std::vector<std::string>{written.filename().string()});
        if (c.Pillow) {
            if (c.PillowMode) {
                EXPECT_EQ(PillowMode(written), c.PillowMode);
            }
            const std::optional<TRgbPicture> back = DecodeWithPillow(written);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->Width, c.Source.Width);
            EXPECT_EQ(back->Height, c.Source.Height);
            if (c.Exact) {
                EXPECT_EQ(back->Rgb, c.Source.Rgb);
            }
        }
        if (c.Netpbm) {
            EXPECT_EQ(NetpbmSize(c.Netpbm, written), c.NetpbmSize);
        }

        // Format 0 keeps the format.
        fs::path kept;
        if (std::string(c.Kept) == "pillow") {
            kept = fIn / (std::string("pattern.") + c.Word);
            WriteWithPillow(kept, "RGB", 40, 30);
        } else if (*c.Kept == 0) {
            kept = fIn / written.filename();
            fs::copy_file(written, kept);
        } else {
            kept = corpus / c.Kept;
        }
        ClearOut();
        r = Batch(c.KeptOptions, {kept});
        ASSERT_EQ(r.Status, 0) << r.Err;
        ASSERT_EQ(FolderNames(fOut), std::vector<std::string>{kept.filename().string()});
        const fs::path again = fOut / kept.filename();
        switch (c.Check) {
            case TKept::SameBytes:
                EXPECT_EQ(ReadBytes(again), ReadBytes(kept));
                break;
            case TKept::SamePixels: {
                const std::optional<TRgbPicture> before = DecodeWithPillow(kept);
                const std::optional<TRgbPicture> after = DecodeWithPillow(again);
                ASSERT_TRUE(before && after);
                EXPECT_EQ(after->Rgb, before->Rgb);
                break;
            }
            case TKept::SameSize: {
                const std::optional<TRgbPicture> before = DecodeWithPillow(kept);
                const std::optional<TRgbPicture> after = DecodeWithPillow(again);
                ASSERT_TRUE(before && after);
                EXPECT_EQ(after->Width, before->Width);
                EXPECT_EQ(after->Height, before->Height);
                break;
            }
        }
    }
}

}  // namespace
}  // namespace tessaly::test
