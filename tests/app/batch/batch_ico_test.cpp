// ICO through the batch run: written with --format ico (the size made by the resampler the
// program installs), kept as ICO, and one entry of a multi-icon file chosen with -i.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"

namespace tessaly::test {
namespace {

TEST(BatchIco, FormatIcoKeepTheFormatAndResize) {
    if (!HavePillow()) GTEST_FAIL() << "Pillow (python3-pil) is needed to check outputs";
    TTempDir dir;
    const std::filesystem::path out = dir / "out";
    std::filesystem::create_directory(out);
    const TRgbPicture src = Pattern(40, 30);
    WritePpm(dir / "p.ppm", src);
    TCliRun r = RunCli(
        {"batch", "--quiet", "--out", out.string(), "--format", "ico", (dir / "p.ppm").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::optional<TRgbPicture> back = DecodeWithPillow(out / "p.ico");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Rgb, src.Rgb);  // 24 bits at the picture's own size: exact

    // Keep the format: the icon keeps the entry sizes read from it (the picture is drawn
    // into them), here the one 40 x 30 entry.
    std::filesystem::create_directory(dir / "again");
    r = RunCli({"batch", "--quiet", "--out", (dir / "again").string(), "--enlarge", "--width", "64",
                "--height", "64", (out / "p.ico").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    back = DecodeWithPillow(dir / "again" / "p.ico");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Width, 40);

    // Icon sizes and depths given as output options: two entries made by the resampler the
    // program installs.
    std::filesystem::create_directory(dir / "sizes");
    r = RunCli({"batch", "--quiet", "--out", (dir / "sizes").string(), "--format", "ico", "-o",
                "ICO_Sizes=16x16;32x32", "-o", "ICO_BitCount=8;32", (dir / "p.ppm").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    back = DecodeWithPillow(dir / "sizes" / "p.ico");  // Pillow shows the largest entry
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Width, 32);
    r = RunCli({"info", (dir / "sizes" / "p.ico").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const char* line : {"\nWidth=16\n", "\nBitsPerSample=8\n", "\nImageCount=2\n"})
        EXPECT_NE(r.Out.find(line), std::string::npos) << line << r.Out;
}

TEST(BatchIco, ImageIndexChoosesTheEntry) {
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
