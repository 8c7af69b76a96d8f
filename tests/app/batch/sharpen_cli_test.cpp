// Sharpening after a reduction through `tessaly-cli batch --sharpen`: camera photos of the
// corpus reduced to 1024 x 768 come out with a higher mean gradient magnitude than without
// it, flat areas stay as they were (nothing clipped there), and a picture that is not
// reduced keeps its bytes. Measured with NumPy on Pillow's decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const fs::path kPhotos = fs::path(TESSALY_CORPUS) / "photos";

// Fixture whose SetUp skips the test when Pillow is missing or the Nikon_D90 photo is absent from
// the corpus; that skip happens before the base SetUp is called.
class Sharpen : public TBatchTest {
  protected:
    void SetUp() override {
        TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
        // Only this one photo is checked, and its presence stands for the whole set used below.
        if (!fs::exists(kPhotos / "Nikon_D90.jpg")) GTEST_SKIP() << "corpus photos missing";
        TBatchTest::SetUp();
    }
};

TEST_F(Sharpen, ReducedPhotosGetSharperAndFlatAreasStay) {
    const std::vector<fs::path> photos{kPhotos / "Nikon_D90.jpg", kPhotos / "Canon_EOS_5D.jpg",
                                       kPhotos / "Kodak_PIXPRO_S-1.jpg"};
    const std::vector<std::string> box{"--shrink", "--format", "png"};
    // Both runs share the box and the lossless PNG format, so the only difference between the
    // plain and sharp folders is the sharpening, not compression noise.
    ASSERT_EQ(BatchInto(fDir / "plain", box, photos).Status, 0);
    std::vector<std::string> sharpened = box;
    // Given with no amount of its own.
    sharpened.push_back("--sharpen");
    ASSERT_EQ(BatchInto(fDir / "sharp", sharpened, photos).Status, 0);

    // The script prints one line per failing photo, so a mismatch with "OK" names the photo and
    // the check. A 5 x 5 window view of a 768 x 1024 picture has 764 x 1020 positions, which line
    // up with the [2:-2, 2:-2] slice; at least 10000 flat samples are needed so that the flat
    // check cannot pass with nothing to compare.
    const std::string script = "base = '" + fDir.Path().string() + "'\n" + R"(
import os
import numpy as np
from PIL import Image
from numpy.lib.stride_tricks import sliding_window_view
bad = []
for name in sorted(os.listdir(base + '/plain')):
    plain = np.asarray(Image.open(base + '/plain/' + name).convert('RGB'), dtype=np.int32)
    sharp = np.asarray(Image.open(base + '/sharp/' + name).convert('RGB'), dtype=np.int32)
    if plain.shape != sharp.shape or not (plain.shape[0] == 768 or plain.shape[1] == 1024):
        bad.append('%s: sizes %s %s' % (name, plain.shape, sharp.shape)); continue
    def gradient(a):
        g = a.mean(axis=2)
        return np.abs(np.diff(g, axis=0)).mean() + np.abs(np.diff(g, axis=1)).mean()
    if not gradient(sharp) > 1.05 * gradient(plain):
        bad.append('%s: gradient %.3f -> %.3f' % (name, gradient(plain), gradient(sharp)))
    # Flat: the samples of a channel whose 5 x 5 neighbourhood spans at most 4 levels.
    windows = sliding_window_view(plain, (5, 5), axis=(0, 1))
    flat = (windows.max(axis=(-1, -2)) - windows.min(axis=(-1, -2))) <= 4
    inner_sharp = sharp[2:-2, 2:-2][flat]
    inner_plain = plain[2:-2, 2:-2][flat]
    if flat.sum() < 10000:
        bad.append('%s: only %d flat pixels' % (name, flat.sum()))
    elif not np.array_equal(inner_sharp, inner_plain):
        bad.append('%s: %d flat samples changed' % (name, (inner_sharp != inner_plain).sum()))
print('\n'.join(bad) if bad else 'OK')
)";
    EXPECT_EQ(RunPython(fDir, script), "OK\n");
}

TEST_F(Sharpen, OnlyReductionsAreSharpened) {
    WriteBmp24(fIn / "small.bmp", Pattern(64, 48));
    // The 64 x 48 picture is not reduced here, so the sharpened output must equal the plain one
    // byte for byte.
    ASSERT_EQ(BatchInto(fDir / "plain", {"--shrink"}, {"small.bmp"}).Status, 0);
    // The amount as a separate word here and as --sharpen=2 below, so both spellings are parsed.
    ASSERT_EQ(BatchInto(fDir / "sharp", {"--shrink", "--sharpen", "2"}, {"small.bmp"}).Status, 0);
    EXPECT_EQ(ReadBytes(fDir / "sharp" / "small.bmp"), ReadBytes(fDir / "plain" / "small.bmp"));
    // Enlarged: not sharpened either.
    ASSERT_EQ(BatchInto(fDir / "plain2", {"--enlarge"}, {"small.bmp"}).Status, 0);
    ASSERT_EQ(BatchInto(fDir / "sharp2", {"--enlarge", "--sharpen=2"}, {"small.bmp"}).Status, 0);
    EXPECT_EQ(ReadBytes(fDir / "sharp2" / "small.bmp"), ReadBytes(fDir / "plain2" / "small.bmp"));
}

TEST_F(Sharpen, AmountsOutOfRangeAreUsageErrors) {
    WriteBmp24(fIn / "small.bmp", Pattern(8, 8));
    // 0, 6 and -1 fall outside the accepted amounts and "much" is not a number.
    for (const char* bad : {"--sharpen=0", "--sharpen=6", "--sharpen=-1", "--sharpen=much"}) {
        TCliRun r = Batch({bad}, {"small.bmp"});
        EXPECT_EQ(r.Status, 2) << bad;
        EXPECT_NE(r.Err.find("--sharpen"), std::string::npos) << r.Err;
        // The output folder stays empty, so the amount is refused before any output is written.
        EXPECT_TRUE(FolderNames(fOut).empty());
    }
}

}  // namespace
}  // namespace tessaly::test
