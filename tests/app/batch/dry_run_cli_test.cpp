// `tessaly-cli batch --dry-run`: the rows of the run with each output's name and size, and
// nothing written (no file, no folder); the real run then gives the same rows and writes the
// files named, at the sizes said (read back with Pillow).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCamera = fs::path(TESSALY_CORPUS) / "jpeg" / "exif-samples" / "camera";

std::vector<std::string> Split(const std::string& Line, char Sep) {
    std::vector<std::string> parts;
    std::istringstream in(Line);
    for (std::string part; std::getline(in, part, Sep);) parts.push_back(part);
    return parts;
}

// Every file and folder below Folder, relative to it, sorted.
std::vector<std::string> Tree(const fs::path& Folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(Folder))
        names.push_back(e.path().lexically_relative(Folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class DryRun : public TBatchTest {
  protected:
    void SetUp() override {
        TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
        if (!fs::exists(kCamera / "Canon_40D.jpg")) GTEST_SKIP() << "corpus missing";
        TBatchTest::SetUp();
        fs::create_directories(fIn / "tree" / "deep");
        fs::copy_file(kCamera / "Canon_40D.jpg", fIn / "Canon_40D.jpg");
        fs::copy_file(kCamera / "Nikon_D70.jpg", fIn / "tree" / "deep" / "Nikon_D70.jpg");
        WriteBmp24(fIn / "a.bmp", Pattern(30, 20));
        WritePpm(fIn / "a.ppm", Pattern(30, 20));          // the same output name as a.bmp
        WriteBytes(fIn / "broken.bmp", "BM" + std::string(60, '\x7f'));
        WriteBmp24(fIn / "exists.bmp", Pattern(8, 8));
        WriteBytes(fOut / "exists.png", "keep me");
    }
};

TEST_F(DryRun, PrintsTheRowsOfTheRunAndWritesNothing) {
    const std::vector<std::string> options{"--recursive", "--format", "png", "--shrink",
                                           "--width",     "50",       "--height", "40"};
    const std::vector<fs::path> files{"Canon_40D.jpg", "a.bmp",      "a.ppm",
                                      "broken.bmp",    "exists.bmp", "tree"};
    std::vector<std::string> dry = options;
    dry.push_back("--dry-run");
    const std::vector<std::string> before = Tree(fDir.Path());
    TCliRun planned = Batch(dry, files);
    EXPECT_EQ(planned.Status, 1) << planned.Err;  // broken.bmp fails, as in the real run
    EXPECT_EQ(Tree(fDir.Path()), before);          // no file, no mirrored folder

    TCliRun real = Batch(options, files);
    EXPECT_EQ(real.Status, 1) << real.Err;
    // The real rows are the dry run's first two columns.
    const std::vector<std::string> plannedRows = Split(planned.Out, '\n');
    const std::vector<std::string> realRows = Split(real.Out, '\n');
    ASSERT_EQ(plannedRows.size(), 6u) << planned.Out;
    ASSERT_EQ(realRows.size(), plannedRows.size()) << real.Out;
    int saved = 0;
    for (size_t i = 0; i < realRows.size(); ++i) {
        SCOPED_TRACE(plannedRows[i]);
        const std::vector<std::string> cols = Split(plannedRows[i], '\t');
        ASSERT_GE(cols.size(), 2u);
        EXPECT_EQ(cols[0] + "\t" + cols[1], realRows[i]);
        if (cols[1] != "ok") continue;
        ++saved;
        // The output's name and its size in pixels, as the real run wrote it.
        ASSERT_EQ(cols.size(), 4u);
        std::optional<TRgbPicture> p = DecodeWithPillow(cols[2]);
        ASSERT_TRUE(p) << cols[2];
        EXPECT_EQ(std::to_string(p->Width) + "x" + std::to_string(p->Height), cols[3]);
    }
    EXPECT_EQ(saved, 3);  // Canon_40D, a.bmp, deep/Nikon_D70; a.ppm clashes, exists skipped
    EXPECT_NE(planned.Out.find("\t" + (fOut / "deep" / "Nikon_D70.png").string() + "\t50x33\n"),
              std::string::npos)
        << planned.Out;
}

TEST_F(DryRun, TakesNoReport) {
    TCliRun r = Batch({"--dry-run", "--report", (fDir / "r.jsonl").string()}, {"a.bmp"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_FALSE(fs::exists(fDir / "r.jsonl"));
}

}  // namespace
}  // namespace tessaly::test
