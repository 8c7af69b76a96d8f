// Outputs larger than their sources through `tessaly-cli batch --if-larger write|copy|skip`:
// a camera JPEG saved again at quality 100 comes out larger than it was. write keeps that
// file, skip writes nothing with its own row, copy saves the source's bytes where the output
// has its format and the picture was not changed, and writes the new file where it cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const fs::path kPhoto = fs::path(TESSALY_CORPUS) / "jpeg" / "exif-samples" / "camera" /
                        "Canon_40D.jpg";

class IfLarger : public TBatchTest {
  protected:
    void SetUp() override {
        if (!fs::exists(kPhoto)) GTEST_SKIP() << "corpus missing";
        TBatchTest::SetUp();
        fs::copy_file(kPhoto, fIn / "photo.jpg");
        // A BMP source gets a smaller PNG: never "larger".
        WriteBmp24(fIn / "flat.bmp", Pattern(64, 48));
    }
};

TEST_F(IfLarger, Rows) {
    const std::string source = ReadBytes(fIn / "photo.jpg");
    enum TKept { kNone, kSource, kNew };
    struct Case {
        std::vector<std::string> Options;
        std::string Row;
        TKept Photo;
    } const cases[] = {
        {{}, "ok", kNew},
        {{"--if-larger", "write"}, "ok", kNew},
        {{"--if-larger", "skip"}, "übersprungen, größer als das Original", kNone},
        {{"--if-larger", "copy"}, "ok", kSource},
        // Changed pictures and other formats cannot be copied: the new file is kept.
        {{"--if-larger", "copy", "--effect", "negative"}, "ok", kNew},
        {{"--if-larger", "copy", "--format", "png"}, "ok", kNew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options.empty() ? "default" : c.Options[1] + " " + c.Options.back());
        ClearOut();
        std::vector<std::string> options = c.Options;
        options.insert(options.end(), {"-o", "JPEG_Quality=100", "--format"});
        options.push_back(std::find(c.Options.begin(), c.Options.end(), "png") != c.Options.end()
                              ? "png"
                              : "0");
        TCliRun r = Batch(options, {"photo.jpg", "flat.bmp"});
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Out, "photo.jpg\t" + c.Row + "\nflat.bmp\tok\n");
        const std::vector<std::string> outs = FolderNames(fOut);
        const std::string photoOut = options.back() == "png" ? "photo.png" : "photo.jpg";
        const bool written = fs::exists(fOut / photoOut);
        EXPECT_EQ(written, c.Photo != kNone);
        if (!written) continue;
        const std::string bytes = ReadBytes(fOut / photoOut);
        if (c.Photo == kSource)
            EXPECT_EQ(bytes, source);
        else
            EXPECT_GT(bytes.size(), source.size());
    }
}

TEST_F(IfLarger, BadModeIsAUsageError) {
    TCliRun r = Batch({"--if-larger", "keep"}, {"photo.jpg"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("--if-larger"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("keep"), std::string::npos) << r.Err;
    EXPECT_TRUE(FolderNames(fOut).empty());
}

}  // namespace
}  // namespace tessaly::test
