// PSD through the command line: written with --format psd, kept as PSD, and a layered
// document without a merged image converted to PNG as psd-tools composes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace tessaly::test {
namespace {

class BatchPsd : public ::testing::Test {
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

TEST_F(BatchPsd, FormatPsdAndKeepTheFormat) {
    const TRgbPicture Source = Pattern(37, 21);
    WritePpm(fDir / "pattern.ppm", Source);
    TCliRun r = Batch({"--format", "psd"}, {(fDir / "pattern.ppm").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(PillowMode(fOut / "pattern.psd"), "RGB");
    std::optional<TRgbPicture> Back = DecodeWithPillow(fOut / "pattern.psd");
    ASSERT_TRUE(Back);
    EXPECT_EQ(Back->Rgb, Source.Rgb);

    // A PSD source keeps its format (and its pixels) with the default output choice.
    const std::filesystem::path Hopper =
        std::filesystem::path(TESSALY_CORPUS) / "psd" / "pillow" / "hopper.psd";
    std::filesystem::remove_all(fOut);
    std::filesystem::create_directory(fOut);
    r = Batch({}, {Hopper.string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(FolderNames(fOut), std::vector<std::string>{"hopper.psd"});
    std::optional<TRgbPicture> Kept = DecodeWithPillow(fOut / "hopper.psd");
    std::optional<TRgbPicture> Original = DecodeWithPillow(Hopper);
    ASSERT_TRUE(Kept && Original);
    EXPECT_EQ(Kept->Rgb, Original->Rgb);
}

TEST_F(BatchPsd, DocumentWithoutMergedImageConvertsLikePsdToolsComposite) {
    const std::filesystem::path Source =
        std::filesystem::path(TESSALY_CORPUS) / "psd" / "psd-tools" / "layer-name-emoji.psd";
    const std::filesystem::path Png = fDir / "emoji.png";
    TCliRun r = RunCli({"convert", Source.string(), Png.string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // Colours where anything is visible, and alpha, within one level of the float composite.
    const std::string Script =
        "import sys, logging, numpy as np\n"
        "logging.disable(50)\n"
        "from PIL import Image\n"
        "from psd_tools import PSDImage\n"
        "ours = np.asarray(Image.open(sys.argv[1]).convert('RGBA')).astype(int)\n"
        "psd = PSDImage.open(sys.argv[2])\n"
        "assert not psd.has_preview()\n"
        "ref = np.asarray(psd.composite().convert('RGBA')).astype(int)\n"
        "assert ours.shape == ref.shape, (ours.shape, ref.shape)\n"
        "seen = (ours[..., 3] > 0) & (ref[..., 3] > 0)\n"
        "assert np.abs(ours[..., 3] - ref[..., 3]).max() <= 1\n"
        "assert (np.abs(ours[..., :3] - ref[..., :3]).max(axis=2) * seen).max() <= 1\n"
        "assert seen.any()\n";
    WriteBytes(fDir / "check.py", Script);
    const std::string Cmd = "/usr/bin/python3 '" + (fDir / "check.py").string() + "' '" +
                            Png.string() + "' '" + Source.string() + "'";
    EXPECT_EQ(std::system(Cmd.c_str()), 0) << "psd-tools (python3-psd-tools) is needed";
}

}  // namespace
}  // namespace tessaly::test
