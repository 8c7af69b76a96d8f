// Several sizes in one run through `tessaly-cli batch --size WxH[:TEMPLATE]`: every output
// byte for byte what a run of that size alone writes (corpus photos and a PNG), one row and
// one report record per output, the largest size first; the dry run and the clash pre-flight
// over every name; bad sizes refused before anything is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const fs::path kPhotos = fs::path(TESSALY_CORPUS) / "photos";

size_t Lines(const std::string& Text) { return size_t(std::count(Text.begin(), Text.end(), '\n')); }

class Sizes : public TBatchTest {};

TEST_F(Sizes, EachOutputIsThatOfARunOfItsSizeAlone) {
    TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
    if (!fs::exists(kPhotos / "Nikon_D90.jpg")) GTEST_SKIP() << "corpus missing";
    std::vector<fs::path> sources;
    for (const char* name : {"Canon_EOS_5D.jpg", "Nikon_D90.jpg", "Oppo_R7_Plus.jpg"})
        sources.push_back(kPhotos / name);
    // A PNG, whose rows stream in a run of one size, and one smaller than the middle box.
    WriteWithPillow(fIn / "pattern.png", "RGB", 1300, 900);
    WriteWithPillow(fIn / "small.png", "RGB", 500, 300);
    sources.push_back(fIn / "pattern.png");
    sources.push_back(fIn / "small.png");

    struct Size {
        std::string Box, Template;
        int Width, Height;
    };
    // Given smallest first: written largest first.
    const std::vector<Size> sizes = {
        {"320x240", "{name}-thumb", 320, 240},
        {"1600x1200", "", 1600, 1200},
        {"640x480", "{name}-{w}", 640, 480},
    };
    const std::vector<std::string> common = {"--shrink", "--sharpen", "0.5", "--format", "jpg"};
    std::vector<std::string> all = common;
    for (const Size& s : sizes)
        all.insert(all.end(),
                   {"--size", s.Template.empty() ? s.Box : s.Box + ":" + s.Template});
    all.insert(all.end(), {"--report", (fDir / "report.jsonl").string()});
    TCliRun r = Batch(all, sources);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Lines(r.Out), sources.size() * sizes.size()) << r.Out;
    EXPECT_EQ(Lines(ReadBytes(fDir / "report.jsonl")), sources.size() * sizes.size());
    // Each file's rows together, the largest size first.
    EXPECT_TRUE(r.Out.starts_with("Canon_EOS_5D.jpg\tok\nCanon_EOS_5D.jpg\tok\n")) << r.Out;
    const std::string report = ReadBytes(fDir / "report.jsonl");
    const auto at = [&](const std::string& Name) {
        return report.find("\"output\":\"" + (fOut / Name).string() + "\"");
    };
    EXPECT_LT(at("Nikon_D90.jpg"), at("Nikon_D90-640.jpg"));
    EXPECT_LT(at("Nikon_D90-640.jpg"), at("Nikon_D90-thumb.jpg"));
    EXPECT_NE(at("Nikon_D90-thumb.jpg"), std::string::npos);

    const std::vector<std::string> together = FolderNames(fOut);
    EXPECT_EQ(together.size(), sources.size() * sizes.size());
    for (const Size& s : sizes) {
        std::vector<std::string> alone = common;
        alone.insert(alone.end(),
                     {"--width", std::to_string(s.Width), "--height", std::to_string(s.Height)});
        if (!s.Template.empty()) alone.insert(alone.end(), {"--name", s.Template});
        const fs::path into = fDir / ("alone-" + s.Box);
        r = BatchInto(into, alone, sources);
        ASSERT_EQ(r.Status, 0) << r.Err;
        const std::vector<std::string> names = FolderNames(into);
        ASSERT_EQ(names.size(), sources.size()) << s.Box;
        for (const std::string& name : names)
            EXPECT_EQ(ReadBytes(into / name), ReadBytes(fOut / name)) << s.Box << " " << name;
    }

    // The dry run names every output and writes none.
    ClearOut();
    std::vector<std::string> dry = common;
    for (const Size& s : sizes)
        dry.insert(dry.end(), {"--size", s.Template.empty() ? s.Box : s.Box + ":" + s.Template});
    dry.push_back("--dry-run");
    r = Batch(dry, {kPhotos / "Nikon_D90.jpg"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Lines(r.Out), sizes.size()) << r.Out;
    EXPECT_NE(r.Out.find("Nikon_D90-thumb.jpg\t320x"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Nikon_D90-640.jpg\t640x"), std::string::npos) << r.Out;
    EXPECT_TRUE(FolderNames(fOut).empty());
}

TEST_F(Sizes, TheClashPreflightCoversEveryName) {
    WriteBmp24(fIn / "a.bmp", Pattern(60, 40));
    fs::create_directories(fIn / "sub");
    WriteBmp24(fIn / "sub" / "a.bmp", Pattern(40, 60));
    const std::vector<std::string> options = {"--shrink", "--format", "png", "--size",
                                              "30x30",    "--size",   "20x20:{name}-s"};
    std::vector<std::string> numbered = options;
    numbered.insert(numbered.end(), {"--on-clash", "number"});
    TCliRun r = Batch(numbered, {"a.bmp", "sub/a.bmp"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Err.find("both be saved as " + (fOut / "a.png").string()), std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("both be saved as " + (fOut / "a-s.png").string()), std::string::npos)
        << r.Err;
    EXPECT_EQ(FolderNames(fOut),
              (std::vector<std::string>{"a (2).png", "a-s (2).png", "a-s.png", "a.png"}));

    ClearOut();
    std::vector<std::string> refused = options;
    refused.insert(refused.end(), {"--on-clash", "fail"});
    EXPECT_EQ(Batch(refused, {"a.bmp", "sub/a.bmp"}).Status, 2);
    EXPECT_TRUE(FolderNames(fOut).empty());
}

TEST_F(Sizes, BadSizesAreUsageErrors) {
    WriteBmp24(fIn / "a.bmp", Pattern(60, 40));
    for (const char* bad : {"0x0", "1600", "1600x", "x1200", "0x10", "axb", "20x20:{nope}",
                            "20x20:../up"}) {
        const TCliRun r = Batch({"--size", bad}, {"a.bmp"});
        EXPECT_EQ(r.Status, 2) << bad;
        EXPECT_NE(r.Err.find("--size"), std::string::npos) << bad << r.Err;
        EXPECT_NE(r.Err.find(bad), std::string::npos) << bad << r.Err;
    }
    // Two sizes that would name their outputs alike.
    TCliRun r = Batch({"--size", "30x30", "--size", "20x20"}, {"a.bmp"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("30x30 and 20x20 would give their outputs the same name"),
              std::string::npos)
        << r.Err;
    EXPECT_TRUE(FolderNames(fOut).empty());
}

}  // namespace
}  // namespace tessaly::test
