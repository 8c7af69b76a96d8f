// The batch run end to end through `tessaly-cli batch` on real files in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

// One line of the batch run's standard output as these tests expect it: the source name, a tab,
// its status and a newline, so Row("scan", "ok") is "scan\tok\n".
std::string Row(const std::string& File, const std::string& Status) {
    return File + "\t" + Status + "\n";
}

// Width and height compared as one value, so a size check fails on either and reports both.
struct TSize {
    int Width, Height;
    bool operator==(const TSize&) const = default;
};

// Pillow decodes the output independently of the program under test; a file it cannot decode gives
// {-1, -1}, which no expected size equals, so a missing output fails the comparison instead of
// stopping the loop.
TSize SizeOf(const std::filesystem::path& Path) {
    std::optional<TRgbPicture> p = DecodeWithPillow(Path);
    return p ? TSize{p->Width, p->Height} : TSize{-1, -1};
}

class BatchCli : public TBatchTest {
  protected:
    // Pillow is required before the base fixture's set-up runs, since several tests here decode
    // their outputs with it.
    void SetUp() override {
        TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
        TBatchTest::SetUp();
    }
};

// The three sources cover no extension, a dot inside the name, and an extension that already
// matches; only the last extension is replaced or one appended, so "scan" gives "scan.bmp" and
// "a.b.ppm" gives "a.b.bmp".
TEST_F(BatchCli, NamesOutputsAfterTheSourceWithTheFormatsExtension) {
    WriteBmp24(fIn / "scan", Pattern(8, 6));       // no extension
    WritePpm(fIn / "a.b.ppm", Pattern(8, 6));      // two dots
    WriteBmp24(fIn / "plain.bmp", Pattern(8, 6));  // extension already right
    TCliRun r = Batch({"--format", "bmp"}, {"scan", "a.b.ppm", "plain.bmp"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, Row("scan", "ok") + Row("a.b.ppm", "ok") + Row("plain.bmp", "ok"));
    EXPECT_EQ(FolderNames(fOut), (std::vector<std::string>{"a.b.bmp", "plain.bmp", "scan.bmp"}));

    // Format 0 keeps each source's own name and format.
    std::filesystem::remove_all(fOut);
    // The folder is emptied first because an existing output is skipped (see the next test), which
    // would leave the first run's files in place.
    std::filesystem::create_directory(fOut);
    r = Batch({}, {"a.b.ppm", "plain.bmp"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(FolderNames(fOut), (std::vector<std::string>{"a.b.ppm", "plain.bmp"}));
    std::optional<TRgbPicture> back = DecodeWithPillow(fOut / "a.b.ppm");
    ASSERT_TRUE(back);
    // The PPM written back in its own format holds exactly the pattern's pixels.
    EXPECT_EQ(back->Rgb, Pattern(8, 6).Rgb);
}

TEST_F(BatchCli, SkipsExistingOutputsAndTheSourceFolderItself) {
    WriteBmp24(fIn / "one.bmp", Pattern(8, 6));
    WriteBmp24(fIn / "two.bmp", Pattern(9, 7));
    // The blocking file is not a picture, so finding its bytes unchanged shows that nothing was
    // written over it.
    WriteBytes(fOut / "one.bmp", "keep me");
    TCliRun r = Batch({}, {"one.bmp", "two.bmp"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, Row("one.bmp", "übersprungen, Datei vorhanden") + Row("two.bmp", "ok"));
    EXPECT_EQ(ReadBytes(fOut / "one.bmp"), "keep me");

    // The source folder as output: every output name is its source, so all are skipped.
    const std::string before = ReadBytes(fIn / "two.bmp");
    // RunCli rather than Batch, so that --out can name the input folder itself.
    r = RunCli({"batch", "--quiet", "--out", fIn.string(), (fIn / "two.bmp").string()});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, Row("two.bmp", "übersprungen, Datei vorhanden"));
    EXPECT_EQ(ReadBytes(fIn / "two.bmp"), before);
}

TEST_F(BatchCli, FailedFilesGetTheirRowAndTheRunGoesOn) {
    WriteBmp24(fIn / "good.bmp", Pattern(8, 6));
    // The reader refuses it and reports failure without raising; nothing may be written.
    WriteBytes(fIn / "broken.bmp", std::string("BM") + std::string(60, '\x7f'));
    WriteBmp24(fIn / "odd.xyz", Pattern(8, 6));  // loads by content; no writer for ".xyz"
    TCliRun r = Batch({}, {"missing.bmp", "broken.bmp", "odd.xyz", "good.bmp"});
    // One failed file makes the exit status 1, yet every file keeps its row in the given order: a
    // missing file and an unreadable one give the same access row, the unknown extension a save
    // row.
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, Row("missing.bmp", "Fehler Dateizugriff: missing.bmp") +
                         Row("broken.bmp", "Fehler Dateizugriff: broken.bmp") +
                         Row("odd.xyz", "Fehler beim Speichern: odd.xyz") + Row("good.bmp", "ok"));
    // A file that did not load, or could not be saved, leaves nothing behind.
    EXPECT_EQ(FolderNames(fOut), (std::vector<std::string>{"good.bmp"}));
}

// Each case gives options, source size and expected output size. With --enlarge the box is
// 1024x768: 800x600 scales by 1.28, while 2000x100 is fitted by its width, 100 * 1024 / 2000 =
// 51.2 giving 51; 50x20 in a 100x100 box doubles to 100x40. Without aspect both sides take the
// box.
TEST_F(BatchCli, SizeRules) {
    struct Case {
        std::vector<std::string> Options;
        TSize Source, Expected;
    } const cases[] = {
        {{"--enlarge"}, {800, 600}, {1024, 768}},
        {{"--enlarge"}, {2000, 100}, {1024, 51}},   // counts as smaller, is fitted (reduced)
        {{"--enlarge"}, {1024, 500}, {1024, 500}},  // fits the box on its width already
        {{"--shrink", "--no-keep-aspect"}, {1000, 800}, {1024, 768}},  // width enlarged
        {{"--shrink"}, {600, 400}, {600, 400}},                        // not larger: unchanged
        {{}, {2000, 100}, {2000, 100}},                                // neither: never resized
        {{"--enlarge", "--width", "100", "--height", "100"}, {50, 20}, {100, 40}},
    };
    // Sources are named after their size and any earlier output of that name is removed; the two
    // 2000x100 cases share a name, so the second would otherwise be skipped.
    for (const Case& c : cases) {
        const std::string name =
            std::to_string(c.Source.Width) + "x" + std::to_string(c.Source.Height) + ".bmp";
        WriteBmp24(fIn / name, Pattern(c.Source.Width, c.Source.Height));
        std::filesystem::remove(fOut / name);
        TCliRun r = Batch(c.Options, {name});
        ASSERT_EQ(r.Status, 0) << r.Err;
        // The option count tells apart cases that share a source name.
        EXPECT_EQ(SizeOf(fOut / name), c.Expected) << name << " " << c.Options.size();
    }
}

TEST_F(BatchCli, EffectsAndConversionWithoutResizing) {
    const TRgbPicture src = Pattern(16, 12);
    WritePpm(fIn / "p.ppm", src);
    TCliRun r = Batch({"--effect", "negative", "--format", "bmp"}, {"p.ppm"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::optional<TRgbPicture> neg = DecodeWithPillow(fOut / "p.bmp");
    ASSERT_TRUE(neg);
    ASSERT_EQ(neg->Rgb.size(), src.Rgb.size());
    // Equal sample counts show no resizing, and each byte must be exactly 255 minus the source's.
    for (size_t i = 0; i < src.Rgb.size(); ++i) ASSERT_EQ(neg->Rgb[i], 255 - src.Rgb[i]) << i;

    // Removed so the grey run is not skipped for an existing output.
    std::filesystem::remove(fOut / "p.bmp");
    r = Batch({"--effect", "grey", "--format", "bmp"}, {"p.ppm"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::optional<TRgbPicture> grey = DecodeWithPillow(fOut / "p.bmp");
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->Width, 16);
    // Grey output means all three channels of every pixel are equal.
    for (size_t i = 0; i + 2 < grey->Rgb.size(); i += 3) {
        ASSERT_EQ(grey->Rgb[i], grey->Rgb[i + 1]);
        ASSERT_EQ(grey->Rgb[i], grey->Rgb[i + 2]);
    }
}

// Options read from one file never reach the next file's save: an RLE source sets the BMP
// compression, and the plain source after it must still be named and saved uncompressed.
// Explicit -o options win over what each file says.
TEST_F(BatchCli, OutputOptionsStartAfreshForEachFile) {
    WriteBmpRle8(fIn / "rle.bmp", 20, 10);
    WritePpm(fIn / "plain.ppm", Pattern(20, 10));
    // One worker, so that both files pass through the same parameters.
    TCliRun r = Batch({"--format", "bmp", "--jobs", "1"}, {"rle.bmp", "plain.ppm"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The RLE source's own compression turns its output name into "rle.rle" despite --format bmp,
    // while the plain source after it still gets "plain.bmp".
    EXPECT_EQ(FolderNames(fOut), (std::vector<std::string>{"plain.bmp", "rle.rle"}));

    std::filesystem::remove_all(fOut);
    std::filesystem::create_directory(fOut);
    // The explicit uncompressed option overrides the RLE file's setting, so both outputs end in
    // ".bmp".
    r = Batch({"--format", "bmp", "--jobs", "1", "-o", "BMP_Compression=ioBMP_UNCOMPRESSED"},
              {"rle.bmp", "plain.ppm"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(FolderNames(fOut), (std::vector<std::string>{"plain.bmp", "rle.bmp"}));

    std::filesystem::remove_all(fOut);
    std::filesystem::create_directory(fOut);
    r = Batch({"--format", "rle", "--jobs", "1"}, {"plain.ppm", "rle.bmp"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // With --format rle both outputs take that extension, and Pillow can still read the plain one
    // back at its width of 20.
    EXPECT_EQ(FolderNames(fOut), (std::vector<std::string>{"plain.rle", "rle.rle"}));
    std::optional<TRgbPicture> back = DecodeWithPillow(fOut / "plain.rle");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Width, 20);
}

// JPEG outputs: quality 90 unless asked otherwise, and a grey JPEG read before does not
// turn a colour picture's JPEG grey.
TEST_F(BatchCli, JpegOutputsStartFromQualityNinetyAndTheirOwnColours) {
    WriteWithPillow(fIn / "grey.jpg", "L", 64, 48);
    WriteWithPillow(fIn / "colour.png", "RGB", 64, 48);
    // With one job the colour picture is processed right after the grey JPEG.
    TCliRun r = Batch({"--format", "jpg", "--jobs", "1"}, {"grey.jpg", "colour.png"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(PillowMode(fOut / "grey.jpg"), "L");
    EXPECT_EQ(PillowMode(fOut / "colour.jpg"), "RGB");

    // The default run's bytes are the reference: asking for quality 90 must reproduce them
    // exactly, 75 must not.
    const std::string plain = ReadBytes(fOut / "colour.jpg");
    for (const auto& [quality, same] : {std::pair{"90", true}, std::pair{"75", false}}) {
        std::filesystem::remove_all(fOut);
        std::filesystem::create_directory(fOut);
        r = Batch({"--format", "jpg", "-o", std::string("JPEG_Quality=") + quality},
                  {"colour.png"});
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(ReadBytes(fOut / "colour.jpg") == plain, same) << quality;
    }

    // Sepia on a grey JPEG gives a coloured JPEG, not the grey one the file's layout asks for.
    std::filesystem::remove_all(fOut);
    std::filesystem::create_directory(fOut);
    // No format given, so the output keeps the name grey.jpg while the mode check expects colour.
    r = Batch({"--effect", "sepia"}, {"grey.jpg"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(PillowMode(fOut / "grey.jpg"), "RGB");
}

TEST_F(BatchCli, SeveralJobsGiveTheSameRowsAndFiles) {
    std::vector<std::filesystem::path> files;
    // Seven sources alternating BMP and PPM, sized 300 + 37i by 200 + 11i, so i = 6 gives 522x266
    // and every file differs.
    for (int i = 0; i < 7; ++i) {
        const std::string name = "f" + std::to_string(i) + (i % 2 ? ".ppm" : ".bmp");
        if (i % 2)
            WritePpm(fIn / name, Pattern(300 + i * 37, 200 + i * 11));
        else
            WriteBmp24(fIn / name, Pattern(300 + i * 37, 200 + i * 11));
        files.push_back(name);
    }
    // Two sources that want the same output name: the first in the list wins.
    WritePpm(fIn / "f0.ppm", Pattern(50, 40));
    // f0.bmp and f0.ppm both map to f0.bmp; f0.ppm comes later in the list and is skipped.
    files.push_back("f0.ppm");
    // A missing file in the middle of the list, so both runs end with status 1 and must still
    // agree on every other row.
    files.insert(files.begin() + 3, "nothere.bmp");
    const std::vector<std::string> common{"--format", "bmp",      "--enlarge", "--width",
                                          "400",      "--height", "300"};
    std::vector<std::string> one = common;
    one.insert(one.end(), {"--jobs", "1"});
    TCliRun r1 = Batch(one, files);
    const std::filesystem::path out1 = fDir / "out1";
    // The first run's outputs are moved aside so the three-job run starts from an empty folder;
    // names and bytes of both folders are then compared.
    std::filesystem::rename(fOut, out1);
    std::filesystem::create_directory(fOut);
    std::vector<std::string> three = common;
    three.insert(three.end(), {"--jobs", "3"});
    TCliRun r3 = Batch(three, files);
    EXPECT_EQ(r1.Status, 1);
    EXPECT_EQ(r3.Status, 1);
    EXPECT_EQ(r1.Out, r3.Out);
    EXPECT_NE(r1.Out.find(Row("f0.ppm", "übersprungen, Datei vorhanden")), std::string::npos);
    ASSERT_EQ(FolderNames(out1), FolderNames(fOut));
    for (const std::string& n : FolderNames(fOut))
        EXPECT_EQ(ReadBytes(out1 / n), ReadBytes(fOut / n)) << n;
}

// Each invocation is a bad option, value, folder, field or command; it must exit with 2, print
// nothing on standard output and exactly one line on standard error, and the output folder must
// stay empty after all of them.
TEST(BatchCliUsage, BadArgumentsExitWithTwoAndTouchNothing) {
    TTempDir dir;
    std::filesystem::create_directory(dir / "out");
    WriteBmp24(dir / "a.bmp", Pattern(4, 4));
    const std::string out = (dir / "out").string();
    const std::string in = (dir / "a.bmp").string();
    const std::vector<std::vector<std::string>> cases = {
        {"batch", "--out", out, "--frobnicate", in},
        {"batch", "--out", out, "--width", "12a", in},
        {"batch", "--out", out, "--height", "", in},
        {"batch", "--out", (dir / "nowhere").string(), in},
        {"batch", "--out", in, in},  // a file, not a folder
        {"batch", in},
        {"batch", "--out", out},
        {"batch", "--out", out, "-o", "NoSuchField=1", in},
        {"batch", "--out", out, "-o", "BMP_Compression=ioBMP_SOMETIMES", in},
        {"batch", "--out", out, "-o", "JPEG_Quality=high", in},
        {"batch", "--out", out, "-o", "JPEG_Quality", in},
        {"batch", "--out", out, "--format", "99", in},
        {"batch", "--out", out, "--format", "jpeg2000x", in},
        {"batch", "--out", out, "--effect", "blur", in},
        {"batch", "--out", out, "--jobs", "0", in},
        {"convert", "--resize", "10", in, (dir / "out" / "b.bmp").string()},
        {"convert", "--filter", "sharpest", in, (dir / "out" / "b.bmp").string()},
        {"convert", in},
        {"info", "-i", "Nope=1", in},
        {"frobnicate"},
        {},
    };
    for (const auto& args : cases) {
        TCliRun r = RunCli(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(r.Status, 2) << joined;
        EXPECT_TRUE(r.Out.empty()) << joined;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << joined << r.Err;
    }
    EXPECT_TRUE(FolderNames(dir / "out").empty());
}

TEST(BatchCliUsage, HelpAndVersion) {
    TCliRun r = RunCli({"--help"});
    EXPECT_EQ(r.Status, 0);
    for (const char* word :
         {"--out", "--width", "--height", "--enlarge", "--shrink", "--no-keep-aspect", "--effect",
          "--format", "-o FIELD=VALUE", "-i FIELD=VALUE", "--jobs", "--quiet", "--resize",
          "--filter", "--keep-aspect", "Example"})
        EXPECT_NE(r.Out.find(word), std::string::npos) << word;
    r = RunCli({"--version"});
    EXPECT_EQ(r.Status, 0);
    // rfind at position 0 succeeds only when the output starts with the program name.
    EXPECT_EQ(r.Out.rfind("tessaly-cli ", 0), 0u);
}

}  // namespace
}  // namespace tessaly::test
