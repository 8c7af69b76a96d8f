// TIFF through the command line: --format tif with every TIFF_Compression value, each file
// read back by Pillow (one process for all) with the compression asked for and the source's
// pixels (within the loss of JPEG; fax compressions on the 1-bit rendering).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

struct TCompressionCase {
    const char* Value;       // -o TIFF_Compression=...
    const char* PillowName;  // Pillow's name of the compression written
    bool Bilevel;            // written with -o BitsPerSample=1 -o SamplesPerPixel=1
    // Largest channel difference to the source (-1: not compared); for JPEG (lossy) the mean.
    int Tolerance;
};

const TCompressionCase kCompressions[] = {
    {"ioTIFF_UNCOMPRESSED", "raw", false, 0},
    {"ioTIFF_LZW", "tiff_lzw", false, 0},
    {"ioTIFF_PACKBITS", "packbits", false, 0},
    {"ioTIFF_ZIP", "tiff_deflate", false, 0},
    {"ioTIFF_DEFLATE", "tiff_deflate", false, 0},
    {"ioTIFF_JPEG", "jpeg", false, 12},
    {"ioTIFF_OLDJPEG", "tiff_jpeg", false, -1},
    {"ioTIFF_CCITT1D", "tiff_ccitt", true, -1},
    {"ioTIFF_G3FAX1D", "group3", true, -1},
    {"ioTIFF_G3FAX2D", "group3", true, -1},
    {"ioTIFF_G4FAX", "group4", true, -1},
    // A fax compression for a colour picture: written uncompressed, in colour.
    {"ioTIFF_G4FAX", "raw", false, 0},
};

TEST(BatchTiff, EveryCompressionThroughTheCommandLine) {
    TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
    TTempDir Dir;
    const TRgbPicture Source = Pattern(37, 21);
    WritePpm(Dir / "pattern.ppm", Source);
    std::vector<std::filesystem::path> Outputs;
    for (size_t i = 0; i < std::size(kCompressions); ++i) {
        const TCompressionCase& C = kCompressions[i];
        SCOPED_TRACE(C.Value);
        const std::filesystem::path Out = Dir / ("out" + std::to_string(i));
        std::filesystem::create_directory(Out);
        std::vector<std::string> Args{
            "batch",    "--quiet", "--out", Out.string(),
            "--format", "tif",     "-o",    std::string("TIFF_Compression=") + C.Value};
        if (C.Bilevel) {
            for (const char* O : {"BitsPerSample=1", "SamplesPerPixel=1"}) {
                Args.push_back("-o");
                Args.push_back(O);
            }
        }
        Args.push_back((Dir / "pattern.ppm").string());
        const TCliRun R = RunCli(Args);
        ASSERT_EQ(R.Status, 0) << R.Err << R.Out;
        Outputs.push_back(Out / "pattern.tif");
        ASSERT_TRUE(std::filesystem::exists(Outputs.back()));
    }
    // One Pillow process: compression, mode and the largest difference to the source.
    const std::string Script =
        "import sys\n"
        "from PIL import Image\n"
        "src = Image.open(sys.argv[1]).convert('RGB')\n"
        "for path in sys.argv[2:]:\n"
        "    im = Image.open(path)\n"
        "    im.load()\n"
        "    rgb = im.convert('RGB')\n"
        "    d = [abs(a - b) for p, q in zip(src.getdata(), rgb.getdata()) for a, b in zip(p, q)]\n"
        "    print(im.info.get('compression'), im.mode, max(d), round(sum(d) / len(d)))\n";
    WriteBytes(Dir / "check.py", Script);
    std::string Cmd = "/usr/bin/python3 '" + (Dir / "check.py").string() + "' '" +
                      (Dir / "pattern.ppm").string() + "'";
    for (const auto& O : Outputs) Cmd += " '" + O.string() + "'";
    WriteBytes(Dir / "cmd.sh", Cmd + " > '" + (Dir / "result.txt").string() + "'\n");
    ASSERT_EQ(std::system(("/bin/sh '" + (Dir / "cmd.sh").string() + "'").c_str()), 0);
    std::istringstream Result(ReadBytes(Dir / "result.txt"));
    for (const TCompressionCase& C : kCompressions) {
        SCOPED_TRACE(C.Value);
        std::string Name, Mode;
        int Max = -1, Mean = -1;
        ASSERT_TRUE(Result >> Name >> Mode >> Max >> Mean);
        const bool Lossy = std::string(C.PillowName) == "jpeg";
        EXPECT_EQ(Name, C.PillowName);
        if (C.Bilevel) {
            EXPECT_EQ(Mode, "1");
        }
        if (C.Tolerance >= 0) {
            EXPECT_LE(Lossy ? Mean : Max, C.Tolerance);
        }
    }
}

// Damaged TIFFs never get a plain "ok": a fax page with a bad code keeps its decoded rows
// and says so beside "ok", on standard error and in the report; a page whose strips lie past
// the end of the file fails with the numbers.
TEST(BatchTiff, DamagedPagesSayWhatIsMissing) {
    const std::filesystem::path Bad = std::filesystem::path(TESSALY_CORPUS) / "bad" / "tiff-pillow";
    const std::string Fax = "crash-0da013a13571cc8eb457a39fee8db18f8a3c7127.tif";
    const std::string PastEnd = "crash-0e16d3bfb83be87356d026d66919deaefca44dac.tif";
    if (!std::filesystem::exists(Bad / Fax)) GTEST_SKIP() << "corpus missing";
    TTempDir Dir;
    const TCliRun R =
        RunCli({"batch", "--quiet", "--out", Dir.Path().string(), "--format", "png", "--report",
                (Dir / "report.jsonl").string(), (Bad / Fax).string(), (Bad / PastEnd).string()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, Fax + "\tok\n" + PastEnd + "\tFehler Dateizugriff: " + PastEnd + "\n");
    EXPECT_NE(R.Err.find(Fax + ": Warnung: TIFF: strip 1 of 1: bad fax code in 1 row from row 28 "
                               "of 84"),
              std::string::npos)
        << R.Err;
    EXPECT_NE(R.Err.find(PastEnd + ": TIFF: strip 1 of 8 at offset 4909 lies past the end of the "
                                   "file (4567 bytes)"),
              std::string::npos)
        << R.Err;
    const std::string Report = ReadBytes(Dir / "report.jsonl");
    EXPECT_NE(Report.find("\"warnings\":[\"TIFF: strip 1 of 1: bad fax code"), std::string::npos)
        << Report;
}

}  // namespace
}  // namespace tessaly::test
