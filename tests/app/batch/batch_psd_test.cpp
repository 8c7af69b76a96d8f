// PSD through the command line: a layered document without a merged image converted to PNG
// as psd-tools composes it (--format psd and keeping the format are in
// batch_formats_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

class BatchPsd : public TBatchTest {
  protected:
    void SetUp() override {
        TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
        TBatchTest::SetUp();
    }
};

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
