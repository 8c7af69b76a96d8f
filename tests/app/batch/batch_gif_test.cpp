// GIF through the batch run: one frame of an animation chosen with -i ImageIndex (--format gif
// and keeping the format are in batch_formats_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

class BatchGif : public TBatchTest {
  protected:
    void SetUp() override {
        TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
        TBatchTest::SetUp();
    }
};

TEST_F(BatchGif, ImageIndexChoosesTheFrameOfAnAnimation) {
    const std::filesystem::path anim =
        std::filesystem::path(TESSALY_CORPUS) / "gif/pygif-test-suite/animation.gif";
    for (int frame : {1, 2}) {
        ClearOut();
        TCliRun r = Batch({"--format", "png", "-i", "ImageIndex=" + std::to_string(frame)}, {anim});
        ASSERT_EQ(r.Status, 0) << r.Err;
        std::optional<TRgbPicture> got = DecodeWithPillow(fOut / "animation.png");
        ASSERT_TRUE(got);
        // The suite's expectation for the frame, red, green, blue and (opaque) alpha.
        const std::string rgba =
            ReadBytes(std::filesystem::path(TESSALY_CORPUS) / "gif/pygif-test-suite" /
                      ("animation." + std::to_string(frame) + ".rgba"));
        std::vector<uint8_t> expect;
        for (size_t i = 0; i + 3 < rgba.size(); i += 4)
            expect.insert(expect.end(), rgba.begin() + std::ptrdiff_t(i),
                          rgba.begin() + std::ptrdiff_t(i + 3));
        EXPECT_EQ(got->Rgb, expect) << frame;
    }
    // A frame beyond the last fails the file and writes nothing.
    ClearOut();
    TCliRun r = Batch({"--format", "png", "-i", "ImageIndex=4"}, {anim});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(FolderNames(fOut).empty());
}

}  // namespace
}  // namespace tessaly::test
