// Output names from templates through `tessaly-cli batch --name`: each field filled in from
// camera photos of the corpus (the EXIF date read back with exiftool, the saved size with
// Pillow), unsafe characters replaced, templates that leave the output folder or name an
// unknown field refused before anything is read, and the clash pre-flight over templates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCamera = fs::path(TESSALY_CORPUS) / "jpeg" / "exif-samples" / "camera";

// What an independent tool says: exiftool's DateTimeOriginal as YYYY-MM-DD.
std::string ExifDay(const fs::path& File) {
    TTempDir tmp;
    const std::string cmd = "exiftool -q -q -s3 -d %Y-%m-%d -DateTimeOriginal '" + File.string() +
                            "' > '" + (tmp / "out").string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::string day = ReadBytes(tmp / "out");
    while (!day.empty() && day.back() == '\n') day.pop_back();
    return day;
}

class NameTemplate : public TBatchTest {
  protected:
    void SetUp() override {
        TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
        TESSALY_REQUIRE_TOOL(std::system("command -v exiftool >/dev/null") == 0, "exiftool");
        if (!fs::exists(kCamera / "Canon_40D.jpg")) GTEST_SKIP() << "corpus missing";
        TBatchTest::SetUp();
        fs::create_directories(fIn / "cam");
        for (const char* name : {"Canon_40D.jpg", "Nikon_D70.jpg"})
            fs::copy_file(kCamera / name, fIn / "cam" / name);
        // A picture without EXIF data: {date} is its file's day.
        WriteBmp24(fIn / "cam" / "a:b*c.bmp", Pattern(40, 30));
        ASSERT_EQ(std::system(("touch -d '2001-02-03 12:00' '" +
                               (fIn / "cam" / "a:b*c.bmp").string() + "'")
                                  .c_str()),
                  0);
    }
    std::vector<fs::path> Sources() const {
        return {"cam/Canon_40D.jpg", "cam/Nikon_D70.jpg", "cam/a:b*c.bmp"};
    }
};

TEST_F(NameTemplate, FieldsAreFilledIn) {
    const std::string canon = ExifDay(fIn / "cam/Canon_40D.jpg");
    const std::string nikon = ExifDay(fIn / "cam/Nikon_D70.jpg");
    ASSERT_EQ(canon.size(), 10u);
    struct Case {
        std::string Template;
        std::vector<std::string> Options;
        std::vector<std::string> Names;  // sorted
    } const cases[] = {
        {"{name}-web", {"--format", "png"}, {"Canon_40D-web.png", "Nikon_D70-web.png", "a_b_c-web.png"}},
        {"{n:04}_{name}.{ext}", {}, {"0001_Canon_40D.jpg", "0002_Nikon_D70.jpg", "0003_a_b_c.bmp"}},
        {"{n}-{parent}", {"--format", "tif"}, {"1-cam.tif", "2-cam.tif", "3-cam.tif"}},
        {"{date}_{name}", {"--format", "jpg"},
         {canon + "_Canon_40D.jpg", "2001-02-03_a_b_c.jpg", nikon + "_Nikon_D70.jpg"}},
        // The saved size: after the size rule.
        {"{name}_{w}x{h}", {"--shrink", "--width", "50", "--height", "50"},
         {"Canon_40D_50x34.jpg", "Nikon_D70_50x33.jpg", "a_b_c_40x30.bmp"}},
        {"{ext}", {"--format", "png"}, {"png"}},  // one name: the later two are skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Template);
        ClearOut();
        std::vector<std::string> options = c.Options;
        options.insert(options.end(), {"--name", c.Template});
        TCliRun r = Batch(options, Sources());
        EXPECT_EQ(r.Status, 0) << r.Err;
        std::vector<std::string> expected = c.Names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderNames(fOut), expected);
    }
    // The saved size in a name is the size of the file.
    ClearOut();
    ASSERT_EQ(Batch({"--name", "{w}x{h}", "--shrink", "--width", "50", "--height", "50"},
                    {"cam/Canon_40D.jpg"})
                  .Status,
              0);
    std::optional<TRgbPicture> p = DecodeWithPillow(fOut / "50x34.jpg");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Width, 50);
    EXPECT_EQ(p->Height, 34);
}

TEST_F(NameTemplate, TemplatesLeavingTheFolderOrWithUnknownFieldsAreRefused) {
    for (const char* bad : {"../{name}", "sub/{name}", "..", ".", "", "{nam}", "{n:4}",
                                   "{n:00}", "{name", "name}", "{}"}) {
        TCliRun r = Batch({"--name", bad}, Sources());
        EXPECT_EQ(r.Status, 2) << bad;
        EXPECT_NE(r.Err.find("--name"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "");
        EXPECT_TRUE(FolderNames(fOut).empty()) << bad;
        EXPECT_TRUE(FolderNames(fDir.Path()) == (std::vector<std::string>{"in", "out"}));
    }
}

TEST_F(NameTemplate, ClashPreflightCoversTemplates) {
    // Every input named "{parent}": found before the run, numbered or refused.
    TCliRun r = Batch({"--name", "{parent}", "--format", "png", "--on-clash", "fail"}, Sources());
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("would both be saved as " + (fOut / "cam.png").string()),
              std::string::npos)
        << r.Err;
    EXPECT_TRUE(FolderNames(fOut).empty());
    r = Batch({"--name", "{parent}", "--format", "png", "--on-clash", "number"}, Sources());
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(FolderNames(fOut),
              (std::vector<std::string>{"cam (2).png", "cam (3).png", "cam.png"}));

    // The saved size is open before the run: a possible clash, settled when the run finds
    // the name taken. The two photos shrink to different heights, so both are written.
    ClearOut();
    r = Batch({"--name", "{w}x{h}", "--shrink", "--width", "50", "--height", "50"},
              {"cam/Canon_40D.jpg", "cam/Nikon_D70.jpg"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Err.find("may both be saved as " + (fOut / "{w}x{h}.jpg").string()),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(FolderNames(fOut), (std::vector<std::string>{"50x33.jpg", "50x34.jpg"}));
    // The same size twice: the later one finds its name taken.
    ClearOut();
    r = Batch({"--name", "{w}", "--shrink", "--width", "50", "--height", "50"},
              {"cam/Canon_40D.jpg", "cam/Nikon_D70.jpg"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "Canon_40D.jpg\tok\nNikon_D70.jpg\tübersprungen, Datei vorhanden\n");
}

}  // namespace
}  // namespace tessaly::test
