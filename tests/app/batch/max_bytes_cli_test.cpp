// The byte limit through `tessaly-cli batch --max-bytes`: a camera photo reduced and saved as
// JPEG, WebP and JPEG XL at the highest quality whose file fits. The file is at or under the
// limit, the quality the report names gives the same bytes when asked for directly, and one
// quality step up is over the limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const fs::path kPhoto = fs::path(TESSALY_CORPUS) / "photos" / "Nikon_D90.jpg";

// The "quality" of the first record of a JSON Lines report; -1 when null or missing.
int ReportedQuality(const fs::path& Report) {
    const std::string text = ReadBytes(Report);
    const std::string key = "\"quality\":";
    const size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    try {
        return std::stoi(text.substr(at + key.size()));
    } catch (...) {
        return -1;
    }
}

class MaxBytes : public TBatchTest {
  protected:
    void SetUp() override {
        if (!fs::exists(kPhoto)) GTEST_SKIP() << "corpus photo missing";
        TBatchTest::SetUp();
        fs::copy_file(kPhoto, fIn / "photo.jpg");
    }
    // Without the camera's EXIF data (some 60 KB of maker notes), so the pixels decide.
    const std::vector<std::string> fBox{"--shrink", "--width",    "400",  "--height",
                                        "300",      "--metadata", "strip"};
};

TEST_F(MaxBytes, HighestQualityThatFits) {
    struct Case {
        std::string Format, Extension, QualityField;
        std::vector<std::string> Fixed;  // what the search sets besides the quality
        int64_t Limit;
        std::vector<std::string> Options = {};  // for both runs
    } const cases[] = {
        {"jpg", ".jpg", "JPEG_Quality", {}, 12 * 1024},
        {"jpg", ".jpg", "JPEG_Quality", {}, 20000, {"-o", "JPEG_Progressive=true"}},
        {"webp", ".webp", "WEBP_Quality", {"-o", "WEBP_Lossless=false"}, 12 * 1024},
        // Lossless and the repacked JPEG set by the user give way to the search.
        {"jxl", ".jxl", "JXL_Quality", {"-o", "JXL_Lossless=false", "-o", "JXL_RecompressJPEG=false"},
         12 * 1024, {"-o", "JXL_Effort=3", "-o", "JXL_Lossless=true"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Format + " " + std::to_string(c.Limit));
        const fs::path limited = fDir / ("limited-" + c.Format + std::to_string(c.Limit));
        const fs::path report = fDir / ("r-" + c.Format + std::to_string(c.Limit) + ".jsonl");
        std::vector<std::string> options = fBox;
        options.insert(options.end(), c.Options.begin(), c.Options.end());
        options.insert(options.end(), {"--format", c.Format, "--max-bytes",
                                       std::to_string(c.Limit), "--report", report.string()});
        TCliRun r = BatchInto(limited, options, {"photo.jpg"});
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Out, "photo.jpg\tok\n");
        const fs::path out = limited / ("photo" + c.Extension);
        const int64_t size = int64_t(fs::file_size(out));
        EXPECT_LE(size, c.Limit);
        const int quality = ReportedQuality(report);
        ASSERT_GE(quality, 1);
        ASSERT_LT(quality, 100) << "the limit should force a search";

        // The quality named, asked for directly, gives the same file; one step up is over.
        for (int q : {quality, quality + 1}) {
            std::vector<std::string> direct = fBox;
            direct.insert(direct.end(), c.Options.begin(), c.Options.end());
            direct.insert(direct.end(), {"--format", c.Format, "-o",
                                         c.QualityField + "=" + std::to_string(q)});
            direct.insert(direct.end(), c.Fixed.begin(), c.Fixed.end());
            const fs::path folder = fDir / ("q" + std::to_string(q) + c.Format);
            ASSERT_EQ(BatchInto(folder, direct, {"photo.jpg"}).Status, 0);
            const fs::path file = folder / ("photo" + c.Extension);
            if (q == quality)
                EXPECT_EQ(ReadBytes(file), ReadBytes(out));
            else
                EXPECT_GT(int64_t(fs::file_size(file)), c.Limit);
        }
    }
}

TEST_F(MaxBytes, TooSmallALimitFailsTheRowAndWritesNothing) {
    std::vector<std::string> options = fBox;
    options.insert(options.end(), {"--format", "jpg", "--max-bytes", "2k"});
    TCliRun r = Batch(options, {"photo.jpg"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "photo.jpg\tFehler beim Speichern: photo.jpg\n");
    EXPECT_NE(r.Err.find("photo.jpg: needs "), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(" at quality 1, limit 2 KB"), std::string::npos) << r.Err;
    EXPECT_TRUE(FolderNames(fOut).empty());

    // A format without a quality is saved as it is when it fits, and fails otherwise.
    options = fBox;
    options.insert(options.end(), {"--format", "png", "--max-bytes", "1M"});
    r = Batch(options, {"photo.jpg"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    options.back() = "10k";
    ClearOut();
    r = Batch(options, {"photo.jpg"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find(", limit 10 KB"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("at quality"), std::string::npos) << r.Err;
    EXPECT_TRUE(FolderNames(fOut).empty());
}

TEST_F(MaxBytes, BadLimitsAreUsageErrors) {
    for (const char* bad : {"0", "-5", "12x", "k", "", "99999999999999999999"}) {
        TCliRun r = Batch({"--max-bytes", bad}, {"photo.jpg"});
        EXPECT_EQ(r.Status, 2) << bad;
        EXPECT_NE(r.Err.find("--max-bytes"), std::string::npos) << r.Err;
        EXPECT_TRUE(FolderNames(fOut).empty());
    }
}

}  // namespace
}  // namespace tessaly::test
