// ICO through the batch run: sizes and depths as output options, and one entry of a
// multi-icon file chosen with -i (--format ico and keeping the format are in
// batch_formats_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

using BatchIco = TBatchTest;

// Icon sizes and depths given as output options: two entries made by the resampler the
// program installs.
TEST_F(BatchIco, SizesAndDepthsAsOutputOptions) {
    TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
    WritePpm(fIn / "p.ppm", Pattern(40, 30));
    TCliRun r = Batch({"--format", "ico", "-o", "ICO_Sizes=16x16;32x32", "-o", "ICO_BitCount=8;32"},
                      {"p.ppm"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::optional<TRgbPicture> back = DecodeWithPillow(fOut / "p.ico");  // the largest entry
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Width, 32);
    r = RunCli({"info", (fOut / "p.ico").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const char* line : {"\nWidth=16\n", "\nBitsPerSample=8\n", "\nImageCount=2\n"})
        EXPECT_NE(r.Out.find(line), std::string::npos) << line << r.Out;
}

// A picture larger than an icon can be is reduced to fit: the row warns of it and the report
// gives the size that was saved.
TEST_F(BatchIco, ReductionToTheLargestIconIsSaid) {
    TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
    WritePpm(fIn / "big.ppm", Pattern(1000, 750));
    const std::filesystem::path report = fDir / "report.jsonl";
    TCliRun r = Batch({"--format", "ico", "--report", report.string()}, {"big.ppm"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "big.ppm\tok\n");
    EXPECT_NE(r.Err.find("big.ppm: Warnung: ICO: 1000 x 750 reduced to 256 x 192, the largest "
                         "size of an icon"),
              std::string::npos)
        << r.Err;
    std::optional<TRgbPicture> back = DecodeWithPillow(fOut / "big.ico");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Width, 256);
    EXPECT_EQ(back->Height, 192);
    const std::string record = ReadBytes(report);
    EXPECT_NE(record.find("\"output_width\":256,\"output_height\":192"), std::string::npos)
        << record;
    EXPECT_NE(record.find("reduced to 256 x 192"), std::string::npos) << record;
}

TEST_F(BatchIco, ImageIndexChoosesTheEntry) {
    const std::string file = (std::filesystem::path(TESSALY_CORPUS) /
                              "ico/image-rs/multiple_entries_with_different_bit_depth.ico")
                                 .string();
    // Entry 3 (from 1) is 48 x 48 at 8 bits, entry 6 is 48 x 48 at 32 bits, entry 9 16 x 16.
    struct {
        const char* index;
        const char* lines[3];
    } const cases[] = {
        {"ImageIndex=2", {"\nWidth=48\n", "\nBitsPerSample=8\n", "\nSamplesPerPixel=1\n"}},
        {"ImageIndex=5", {"\nWidth=48\n", "\nBitsPerSample=8\n", "\nSamplesPerPixel=4\n"}},
        {"ImageIndex=8", {"\nWidth=16\n", "\nHeight=16\n", "\nImageCount=9\n"}},
    };
    for (const auto& c : cases) {
        TCliRun r = RunCli({"info", "-i", c.index, file});
        ASSERT_EQ(r.Status, 0) << r.Err;
        for (const char* line : c.lines)
            EXPECT_NE(r.Out.find(line), std::string::npos) << c.index << line << r.Out;
    }
    TCliRun r = RunCli({"info", "-i", "ImageIndex=9", file});
    EXPECT_EQ(r.Status, 1);
}

}  // namespace
}  // namespace tessaly::test
