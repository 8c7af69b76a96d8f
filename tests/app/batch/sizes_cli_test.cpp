// Several sizes in one run through `tessaly-cli batch --size WxH[:TEMPLATE]`: every output
// byte for byte what a run of that size alone writes (corpus photos and a PNG), one row and
// one report record per output, the largest size first; the dry run and the clash pre-flight
// over every name; bad sizes refused before anything is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/batch/output_sizes.h"
#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const fs::path kPhotos = fs::path(TESSALY_CORPUS) / "photos";

size_t Lines(const std::string& Text) { return size_t(std::count(Text.begin(), Text.end(), '\n')); }

class Sizes : public TBatchTest {
  protected:
    // Runs the batch once per size (--width, --height and --name in place of each --size)
    // into folders of their own under Dir; every file each writes must be the same bytes
    // under the same name in fOut, written by the run with all the sizes, and together they
    // are all of fOut's files.
    void ExpectRunsAlone(const fs::path& Dir, const std::vector<std::string>& Common,
                         const std::vector<std::array<std::string, 3>>& Sizes,
                         const std::vector<fs::path>& Sources) {
        size_t files = 0;
        for (const auto& [width, height, name] : Sizes) {
            std::vector<std::string> alone = Common;
            alone.insert(alone.end(), {"--width", width, "--height", height});
            if (!name.empty()) alone.insert(alone.end(), {"--name", name});
            const fs::path into = Dir / ("alone-" + width + "x" + height);
            const TCliRun r = BatchInto(into, alone, Sources);
            ASSERT_EQ(r.Status, 0) << r.Err;
            for (const std::string& file : FolderNames(into)) {
                EXPECT_EQ(ReadBytes(into / file), ReadBytes(fOut / file)) << width << " " << file;
                ++files;
            }
        }
        EXPECT_EQ(files, FolderNames(fOut).size());
    }
};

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
        all.insert(all.end(), {"--size", s.Template.empty() ? s.Box : s.Box + ":" + s.Template});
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

    EXPECT_EQ(FolderNames(fOut).size(), sources.size() * sizes.size());
    std::vector<std::array<std::string, 3>> alone;
    for (const Size& s : sizes)
        alone.push_back({std::to_string(s.Width), std::to_string(s.Height), s.Template});
    ExpectRunsAlone(fDir.Path(), common, alone, sources);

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
    const std::vector<std::string> options = {"--shrink", "--format", "png",           "--size",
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

TEST_F(Sizes, EverySizeGetsEveryPage) {
    TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
    const fs::path chi = fs::path(TESSALY_CORPUS) / "gif/pillow/chi.gif";
    if (!fs::exists(chi)) GTEST_SKIP() << "corpus missing";
    // Frames of an animation, into an animated GIF (the source's format) and a TIFF.
    for (const char* format : {"gif", "tif"}) {
        ClearOut();
        const std::vector<std::string> common = {"--shrink", "--format", format};
        std::vector<std::string> all = common;
        all.insert(all.end(), {"--size", "64x64:{name}-s", "--size", "160x160"});
        const TCliRun r = Batch(all, {chi});
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Out, "chi.gif\tok\nchi.gif\tok\n");
        const std::string ext = format;
        const std::string frames = RunPython(
            fDir, "from PIL import Image\nfor n in ('chi', 'chi-s'):\n    o = Image.open('" +
                      fOut.string() + "/' + n + '." + ext + "')\n    print(o.n_frames, o.size)\n");
        EXPECT_EQ(frames, "31 (160, 120)\n31 (64, 48)\n") << format;
        ExpectRunsAlone(fDir / format, common, {{"160", "160", ""}, {"64", "64", "{name}-s"}},
                        {chi});
    }
}

TEST_F(Sizes, APresetCarriesTheSizes) {
    WriteBmp24(fIn / "a.bmp", Pattern(300, 200));
    WriteBmp24(fIn / "b.bmp", Pattern(120, 90));
    const std::vector<fs::path> sources = {"a.bmp", "b.bmp"};
    const std::vector<std::string> options = {"--shrink",           "--format", "png",     "--name",
                                              "{name}-{w}",         "--size",   "100x100", "--size",
                                              "40x40:{name}-small", "--size",   "200x200"};
    TCliRun typed = Batch(options, sources);
    ASSERT_EQ(typed.Status, 0) << typed.Err;
    EXPECT_EQ(FolderNames(fOut),
              (std::vector<std::string>{"a-100.png", "a-200.png", "a-small.png", "b-100.png",
                                        "b-120.png", "b-small.png"}));

    const fs::path saved = fDir / "saved.json";
    std::vector<std::string> save = {"batch", "--save-preset", saved.string()};
    save.insert(save.end(), options.begin(), options.end());
    ASSERT_EQ(RunCli(save).Status, 0);
    EXPECT_NE(ReadBytes(saved).find(R"("sizes": [
    "100x100",
    "40x40:{name}-small",
    "200x200"
  ],)"),
              std::string::npos)
        << ReadBytes(saved);
    const fs::path hand = fDir / "hand.json";
    WriteBytes(hand, R"({"format": "png", "shrink": true, "name": "{name}-{w}",
                         "sizes": ["200x200", "40x40:{name}-small", "100x100"]})");
    for (const fs::path& preset : {saved, hand}) {
        const fs::path into = fDir / preset.stem();
        const TCliRun r = BatchInto(into, {"--preset", preset.string()}, sources);
        ASSERT_EQ(r.Status, 0) << r.Err;
        ASSERT_EQ(FolderNames(into), FolderNames(fOut)) << preset;
        for (const std::string& n : FolderNames(fOut))
            EXPECT_EQ(ReadBytes(into / n), ReadBytes(fOut / n)) << preset << " " << n;
    }

    // Sizes typed replace the preset's; so does a --width or --height typed.
    struct Case {
        std::vector<std::string> Typed;
        std::vector<std::string> Names;
    };
    const Case cases[] = {
        {{"--size", "50x50"}, {"a-50.png", "b-50.png"}},
        {{"--width", "60"}, {"a-60.png", "b-60.png"}},
    };
    for (const Case& c : cases) {
        ClearOut();
        std::vector<std::string> args = {"--preset", saved.string()};
        args.insert(args.end(), c.Typed.begin(), c.Typed.end());
        const TCliRun r = Batch(args, sources);
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(FolderNames(fOut), c.Names) << c.Typed[0];
    }
}

TEST_F(Sizes, BadSizesAreUsageErrors) {
    WriteBmp24(fIn / "a.bmp", Pattern(60, 40));
    for (const char* bad :
         {"0x0", "1600", "1600x", "x1200", "0x10", "axb", "20x20:{nope}", "20x20:../up"}) {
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

// The window's one-line list of sizes: a comma ends a size only where another size (or
// nothing) follows, so templates may hold commas.
TEST(OutputSizeList, SplitsOnlyWhereASizeFollows) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {}},
        {" , ,", {}},
        {"320x240", {"320x240"}},
        {" 320x240:{name}-klein,800x600:{name}-mittel, ",
         {"320x240:{name}-klein", "800x600:{name}-mittel"}},
        {"320x240:{name},klein, 800X600", {"320x240:{name},klein", "800X600"}},
        {"320x240:a, b,c", {"320x240:a, b,c"}},
        {"320x240,,800x600 ,", {"320x240", "800x600"}},
        {"320x240, 0x0", {"320x240", "0x0"}},  // refused later, as its own size
        {"320x240:{n},2x", {"320x240:{n},2x"}},
        {"320, 240x1", {"320", "240x1"}},
    };
    for (const auto& [text, pieces] : cases) EXPECT_EQ(SplitOutputSizes(text), pieces) << text;
}

}  // namespace
}  // namespace tessaly::test
