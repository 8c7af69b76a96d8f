// GIF through the batch run: written with --format gif, kept as GIF, and one frame of an
// animation chosen with -i ImageIndex.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"

namespace tessaly::test {
namespace {

class BatchGif : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HavePillow()) GTEST_FAIL() << "Pillow (python3-pil) is needed to check outputs";
        std::filesystem::create_directory(fOut);
    }
    TCliRun Batch(std::vector<std::string> Options, const std::vector<std::string>& Files) {
        std::vector<std::string> args{"batch", "--quiet", "--out", fOut.string()};
        args.insert(args.end(), Options.begin(), Options.end());
        for (const std::string& f : Files) args.push_back(f);
        return RunCli(args);
    }
    TTempDir fDir;
    std::filesystem::path fOut = fDir / "out";
};

TEST_F(BatchGif, FormatGifAndKeepTheFormat) {
    // Few colours: the GIF holds them exactly.
    TRgbPicture few{6, 4, {}};
    const uint8_t colours[3][3] = {{255, 0, 0}, {0, 128, 255}, {250, 250, 250}};
    for (int i = 0; i < 24; ++i) few.Rgb.insert(few.Rgb.end(), colours[i % 3], colours[i % 3] + 3);
    WritePpm(fDir / "few.ppm", few);
    WriteWithPillow(fDir / "pattern.gif", "RGB", 40, 30);
    TCliRun r = Batch({"--format", "gif"}, {(fDir / "few.ppm").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(PillowMode(fOut / "few.gif"), "P");
    std::optional<TRgbPicture> back = DecodeWithPillow(fOut / "few.gif");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Rgb, few.Rgb);

    // Format 0 keeps the GIF a GIF, with the pixels Pillow reads from the source.
    r = Batch({}, {(fDir / "pattern.gif").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::optional<TRgbPicture> src = DecodeWithPillow(fDir / "pattern.gif");
    std::optional<TRgbPicture> out = DecodeWithPillow(fOut / "pattern.gif");
    ASSERT_TRUE(src && out);
    EXPECT_EQ(out->Rgb, src->Rgb);
}

TEST_F(BatchGif, ImageIndexChoosesTheFrameOfAnAnimation) {
    const std::filesystem::path anim =
        std::filesystem::path(TESSALY_CORPUS) / "gif/pygif-test-suite/animation.gif";
    for (int frame : {1, 2}) {
        std::filesystem::remove_all(fOut);
        std::filesystem::create_directory(fOut);
        TCliRun r = Batch({"--format", "png", "-i", "ImageIndex=" + std::to_string(frame)},
                          {anim.string()});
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
    std::filesystem::remove_all(fOut);
    std::filesystem::create_directory(fOut);
    TCliRun r = Batch({"--format", "png", "-i", "ImageIndex=4"}, {anim.string()});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(FolderNames(fOut).empty());
}

}  // namespace
}  // namespace tessaly::test
