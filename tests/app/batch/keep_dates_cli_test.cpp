// Output dates through `tessaly-cli batch --keep-dates [exif]`: each output's modification
// time is its source's (to the nanosecond, as stat reads it), or with exif the time the photo
// was taken as exiftool reads it, falling back to the source's time for a picture without
// one; without the option outputs get the time of writing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCamera = fs::path(TESSALY_CORPUS) / "jpeg" / "exif-samples" / "camera";

struct TStamp {
    long long Seconds = -1;
    long Nanoseconds = -1;
    bool operator==(const TStamp&) const = default;
};

TStamp Modified(const fs::path& File) {
    struct stat st;
    if (::stat(File.c_str(), &st) != 0) return {};
    return {static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

// exiftool's DateTimeOriginal in seconds since 1970 (local time, as the camera's clock).
long long ExifSeconds(const fs::path& File) {
    TTempDir tmp;
    const std::string cmd = "exiftool -q -q -s3 -d %s -DateTimeOriginal '" + File.string() +
                            "' > '" + (tmp / "out").string() + "'";
    if (std::system(cmd.c_str()) != 0) return -1;
    try {
        return std::stoll(ReadBytes(tmp / "out"));
    } catch (...) {
        return -1;
    }
}

class KeepDates : public TBatchTest {
  protected:
    void SetUp() override {
        TESSALY_REQUIRE_TOOL(std::system("command -v exiftool >/dev/null") == 0, "exiftool");
        if (!fs::exists(kCamera / "Canon_40D.jpg")) GTEST_SKIP() << "corpus missing";
        TBatchTest::SetUp();
        fs::copy_file(kCamera / "Canon_40D.jpg", fIn / "photo.jpg");
        WriteBmp24(fIn / "plain.bmp", Pattern(20, 10));
        for (const char* name : {"photo.jpg", "plain.bmp"})
            ASSERT_EQ(std::system(("touch -d '2019-07-04 10:11:12.123456789' '" +
                                   (fIn / name).string() + "'")
                                      .c_str()),
                      0);
    }
};

TEST_F(KeepDates, OutputsTakeTheSourcesOrTheExifTime) {
    const TStamp source = Modified(fIn / "photo.jpg");
    const TStamp taken{ExifSeconds(fIn / "photo.jpg"), 0};
    ASSERT_GT(taken.Seconds, 0);
    struct Case {
        std::vector<std::string> Options;
        TStamp Photo, Plain;  // Seconds -1: the time of writing
    } const cases[] = {
        {{}, {}, {}},
        {{"--keep-dates"}, source, source},
        {{"--keep-dates", "exif"}, taken, source},
        {{"--keep-dates=exif", "--format", "png", "--shrink", "--width", "50"}, taken, source},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options.empty() ? "none" : c.Options.back());
        ClearOut();
        TCliRun r = Batch(c.Options, {"photo.jpg", "plain.bmp"});
        ASSERT_EQ(r.Status, 0) << r.Err;
        const std::vector<std::string> outs = FolderNames(fOut);
        ASSERT_EQ(outs.size(), 2u);
        for (const std::string& out : outs) {
            const TStamp want = out.rfind("photo", 0) == 0 ? c.Photo : c.Plain;
            const TStamp got = Modified(fOut / out);
            if (want.Seconds < 0)
                EXPECT_GT(got.Seconds, source.Seconds) << out;
            else
                EXPECT_EQ(got, want) << out;
        }
    }
}

TEST_F(KeepDates, BadValueIsAUsageError) {
    TCliRun r = Batch({"--keep-dates=mtime"}, {"photo.jpg"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("--keep-dates"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("mtime"), std::string::npos) << r.Err;
    EXPECT_TRUE(FolderNames(fOut).empty());
}

}  // namespace
}  // namespace tessaly::test
