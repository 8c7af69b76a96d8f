// Writers that reduce a picture's colours to fit their format say so beside "ok", with the
// picture's colour count (counted here by Pillow); a picture that fitted gets no such word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

using PaletteWarning = TBatchTest;

// The distinct colours of a picture file as Pillow counts them.
std::string PillowColourCount(const TTempDir& Dir, const std::filesystem::path& Path) {
    std::string out = RunPython(Dir, "from PIL import Image\n"
                                     "im = Image.open('" +
                                         Path.string() +
                                         "').convert('RGB')\n"
                                         "print(len(im.getcolors(1 << 24)), end='')\n");
    return out;
}

TEST_F(PaletteWarning, ReducedColoursAreSaidAndFittingPicturesAreNot) {
    TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
    WritePpm(fIn / "busy.ppm", Pattern(120, 90));
    const std::string colours = PillowColourCount(fDir, fIn / "busy.ppm");
    ASSERT_GT(std::stoi(colours), 256);
    // Few colours: 200 greys in a row, then black and white only.
    TRgbPicture few{200, 4, {}}, bilevel{16, 16, {}};
    for (int i = 0; i < few.Width * few.Height; ++i)
        few.Rgb.insert(few.Rgb.end(), 3, uint8_t(i % 200));
    for (int i = 0; i < bilevel.Width * bilevel.Height; ++i)
        bilevel.Rgb.insert(bilevel.Rgb.end(), 3, uint8_t(i % 3 ? 255 : 0));
    WritePpm(fIn / "few.ppm", few);
    WritePpm(fIn / "bilevel.ppm", bilevel);

    const struct {
        std::vector<std::string> Options;
        std::string Busy;  // the warning for busy.ppm
        bool FewFit;       // few.ppm fits without reduction
    } kCases[] = {
        {{"--format", "gif"}, "GIF: " + colours + " colours reduced to a palette of 256", true},
        {{"--format", "pcx", "-o", "BitsPerSample=8", "-o", "SamplesPerPixel=1"},
         "PCX: " + colours + " colours reduced to a palette of 256", true},
        {{"--format", "bmp", "-o", "BitsPerSample=4", "-o", "SamplesPerPixel=1"},
         "BMP: " + colours + " colours reduced to a palette of 16", false},
        {{"--format", "png", "-o", "BitsPerSample=8", "-o", "SamplesPerPixel=1"},
         "PNG: " + colours + " colours reduced to a palette of 256", true},
        {{"--format", "wbmp"}, "WBMP: " + colours + " colours reduced to black and white", false},
    };
    for (const auto& c : kCases) {
        ClearOut();
        const TCliRun r = Batch(c.Options, {"busy.ppm", "few.ppm", "bilevel.ppm"});
        const std::string what = c.Options[1];
        ASSERT_EQ(r.Status, 0) << what << r.Err;
        EXPECT_EQ(r.Out, "busy.ppm\tok\nfew.ppm\tok\nbilevel.ppm\tok\n") << what;
        EXPECT_NE(r.Err.find("busy.ppm: Warnung: " + c.Busy + "\n"), std::string::npos)
            << what << r.Err;
        EXPECT_EQ(r.Err.find("few.ppm: Warnung") == std::string::npos, c.FewFit)
            << what << r.Err;
        EXPECT_EQ(r.Err.find("bilevel.ppm: Warnung"), std::string::npos) << what << r.Err;
    }
}

}  // namespace
}  // namespace tessaly::test
