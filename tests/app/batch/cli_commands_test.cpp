// convert, info and formats through the command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

// Each filter name gets the same 40x30 input and must produce a file that Pillow decodes at
// exactly 20x15. The run stops at the first filter that fails, and the message names that filter.
TEST(ConvertCli, ResizesWithEveryFilter) {
    // DecodeWithPillow returns nullopt without Pillow, so without this check every size check
    // below would fail rather than skip.
    TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
    TTempDir dir;
    WriteBmp24(dir / "in.bmp", Pattern(40, 30));
    for (const char* filter :
         {"none", "triangle", "hermite", "bell", "bspline", "lanczos3", "mitchell", "nearest",
          "linear", "fastlinear", "bilinear", "bicubic", "projectbw", "projectwb"}) {
        const std::filesystem::path out = dir / (std::string(filter) + ".bmp");
        TCliRun r = RunCli({"convert", "--resize", "20x15", "--filter", filter,
                            (dir / "in.bmp").string(), out.string()});
        ASSERT_EQ(r.Status, 0) << filter << ": " << r.Err;
        std::optional<TRgbPicture> p = DecodeWithPillow(out);
        ASSERT_TRUE(p) << filter;
        EXPECT_EQ(p->Width, 20) << filter;
        EXPECT_EQ(p->Height, 15) << filter;
    }
    // -1 for one side derives it in proportion, 0 keeps it; --keep-aspect fits into the box.
    TCliRun r = RunCli(
        {"convert", "--resize", "20x-1", (dir / "in.bmp").string(), (dir / "prop.bmp").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // With -1 the height follows the width's scale: 40 to 20 is one half, so 30 becomes 15.
    EXPECT_EQ(DecodeWithPillow(dir / "prop.bmp")->Height, 15);
    r = RunCli(
        {"convert", "--resize", "20x0", (dir / "in.bmp").string(), (dir / "zero.bmp").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // A 0 leaves that side at the source's 30 rows while the width still becomes 20.
    EXPECT_EQ(DecodeWithPillow(dir / "zero.bmp")->Height, 30);
    r = RunCli({"convert", "--resize", "100x15", "--keep-aspect", (dir / "in.bmp").string(),
                (dir / "fit.bmp").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // With --keep-aspect the box 100x15 allows a scale of 100/40 in width but only 15/30 in
    // height. The smaller one, one half, wins, so the width is 20 and not 100.
    EXPECT_EQ(DecodeWithPillow(dir / "fit.bmp")->Width, 20);
}

// Three failing conversions, each with exit status 1: an existing target, a missing source and an
// unknown output extension.
TEST(ConvertCli, NeverOverwritesAndReportsFailures) {
    TTempDir dir;
    WriteBmp24(dir / "in.bmp", Pattern(8, 8));
    WriteBytes(dir / "taken.bmp", "theirs");
    TCliRun r = RunCli({"convert", (dir / "in.bmp").string(), (dir / "taken.bmp").string()});
    EXPECT_EQ(r.Status, 1);
    // The existing target keeps its bytes, so the run refused before writing anything.
    EXPECT_EQ(ReadBytes(dir / "taken.bmp"), "theirs");
    r = RunCli({"convert", (dir / "none.bmp").string(), (dir / "x.bmp").string()});
    EXPECT_EQ(r.Status, 1);
    // The message carries the file name as given, relative to no folder shown here, so find looks
    // only for the name's tail.
    EXPECT_NE(r.Err.find("Fehler Dateizugriff: none.bmp"), std::string::npos) << r.Err;
    r = RunCli({"convert", (dir / "in.bmp").string(), (dir / "x.unknownext").string()});
    EXPECT_EQ(r.Status, 1);
    // FolderNames sorts its result, so this exact list shows that neither x.bmp nor x.unknownext
    // was created by the failed runs.
    EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"in.bmp", "taken.bmp"}));
}

// info prints one block per file in argument order, each starting with the file's path on a line
// of its own.
TEST(InfoCli, PrintsTheFieldsALoadSets) {
    TTempDir dir;
    WriteBmp24(dir / "a.bmp", Pattern(12, 5));
    WriteBmpRle8(dir / "r.bmp", 7, 3);
    WritePpm(dir / "p.ppm", Pattern(3, 2));
    TCliRun r = RunCli(
        {"info", (dir / "a.bmp").string(), (dir / "r.bmp").string(), (dir / "p.ppm").string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const size_t a = r.Out.find((dir / "a.bmp").string() + "\n");
    const size_t rl = r.Out.find((dir / "r.bmp").string() + "\n");
    const size_t p = r.Out.find((dir / "p.ppm").string() + "\n");
    // Checking the order first keeps the substr lengths below from wrapping around when a path is
    // missing.
    ASSERT_TRUE(a < rl && rl < p) << r.Out;
    // Each block runs from its own path line up to the next path line; the last block runs to the
    // end of the output.
    const std::string first = r.Out.substr(a, rl - a);
    const std::string second = r.Out.substr(rl, p - rl);
    const std::string third = r.Out.substr(p);
    // Each expected line is wrapped in newlines so that, for example, Width=12 cannot match inside
    // Width=120.
    for (const char* line :
         {"\nFileType=5\n", "\nWidth=12\n", "\nHeight=5\n", "\nPixelFormat=ie24RGB\n",
          "\nHasAlphaChannel=false\n", "\nBitsPerSample=8\n", "\nSamplesPerPixel=3\n",
          "\nBMP_Compression=ioBMP_UNCOMPRESSED\n"})
        EXPECT_NE(first.find(line), std::string::npos) << line << first;
    for (const char* line :
         {"\nWidth=7\n", "\nSamplesPerPixel=1\n", "\nBMP_Compression=ioBMP_RLE\n"})
        EXPECT_NE(second.find(line), std::string::npos) << line << second;
    for (const char* line : {"\nFileType=12\n", "\nWidth=3\n"})
        EXPECT_NE(third.find(line), std::string::npos) << line << third;
    // The PPM block must hold no key from the BMP loader, so fields are not carried over from the
    // previous file.
    EXPECT_EQ(third.find("BMP_"), std::string::npos) << "only the loaded format's fields";

    // A missing first file makes the status 1, but the later file is still described.
    r = RunCli({"info", (dir / "missing.bmp").string(), (dir / "a.bmp").string()});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Out.find("Width=12"), std::string::npos);
}

// info and the report write valid UTF-8 whatever bytes a file holds: tag text that is not
// UTF-8 is read as Latin-1, a byte of a file name that is not is written as \xNN. Python's
// strict decoder and JSON parser are the judges.
TEST(InfoCli, InfoAndReportWriteValidUtf8) {
    // tiffset writes tag 270 and tag 305 with raw bytes that are not UTF-8, which convert itself
    // would not produce.
    TESSALY_REQUIRE_TOOL(std::filesystem::exists("/usr/bin/tiffset"), "libtiff-tools");
    TTempDir dir;
    WriteBmp24(dir / "a.bmp", Pattern(6, 4));
    const std::string name = "caf\xE9.tif";  // Latin-1 in the name
    ASSERT_EQ(RunCli({"convert", (dir / "a.bmp").string(), (dir / name).string()}).Status, 0);
    // The shell's printf with an octal escape puts a single non-ASCII byte into each tag value.
    const std::string set = "/usr/bin/tiffset -s 270 \"$(printf 'na\\357ve')\" '" +
                            (dir / name).string() + "' && /usr/bin/tiffset -s 305 \"$(printf " +
                            "'Scanner \\251 1998')\" '" + (dir / name).string() + "'";
    ASSERT_EQ(std::system(set.c_str()), 0);

    TCliRun r = RunCli({"info", (dir / name).string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    WriteBytes(dir / "info.txt", r.Out);
    std::filesystem::create_directory(dir / "out");
    r = RunCli({"batch", "--quiet", "--out", (dir / "out").string(), "--format", "png", "--report",
                (dir / "report.jsonl").string(), (dir / name).string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string check =
        "import json\n"
        "info = open('" +
        (dir / "info.txt").string() +
        "', 'rb').read().decode('utf-8')\n"
        "print(info.splitlines()[0].endswith('/caf\\\\xE9.tif'))\n"
        "print('TIFF_ImageDescription=na\\u00efve' in info.splitlines())\n"
        "rec = json.loads(open('" +
        (dir / "report.jsonl").string() +
        "', 'rb').read().decode('utf-8'))\n"
        "print(rec['source'].endswith('/caf\\\\xE9.tif'), rec['status'])\n";
    // RunPython merges standard error, so a decode error or JSON parse error shows up as a
    // traceback and fails this comparison instead of passing silently.
    EXPECT_EQ(RunPython(dir, check), "True\nTrue\nTrue saved\n");
}

// formats prints a tab-separated header, then one row per registered type starting with its
// number.
TEST(FormatsCli, ListsTheRegistry) {
    TCliRun r = RunCli({"formats"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // rfind with position 0 is a starts-with test: the header must come first and be followed
    // directly by the TIFF row.
    EXPECT_EQ(r.Out.rfind("Type\tName\tExtensions\tRead\tWrite\n1\tTIFF Image\t", 0), 0u)
        << r.Out;
    EXPECT_NE(r.Out.find("Windows Bitmap"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("BMP;DIB;RLE\tread\twrite"), std::string::npos) << r.Out;
    // Read and write name what this build can do: PDF is written but never read, cursors are
    // read but never written, and types known only by their content (metafiles, DICOM,
    // DirectDraw surfaces) are not listed at all.
    EXPECT_NE(r.Out.find("\tAdobe PDF\tPDF\t-\twrite"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("\tWindows Cursor\tCUR\tread\t-"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("\tWebP\tWEBP\tread\twrite"), std::string::npos) << r.Out;
    for (const char* absent : {"Windows Metafile", "DICOM", "DirectDraw", "Camera Raw"})
        EXPECT_EQ(r.Out.find(absent), std::string::npos) << absent;
}

}  // namespace
}  // namespace tessaly::test
