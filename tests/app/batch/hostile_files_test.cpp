// Small files that ask a reader for gigabytes (tests/tools/make_hostile_files.py): each is
// refused, or loaded without the part that asks too much, at once and in little memory, with
// a message that names the limit.
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "cli_harness.h"

namespace tessaly::test {
namespace {

struct TMeasuredRun {
    int Status = -1;
    double Seconds = 0;
    long PeakKB = 0;
    std::string Err;
};

// `tessaly-cli info File`, with its wall time and peak resident memory (measured by a small
// helper process: a child of this large test process would start with its peak counted).
TMeasuredRun MeasureInfo(const std::filesystem::path& File, const TTempDir& Dir) {
    const std::string Command = std::string("/usr/bin/python3 ") + TESSALY_TOOLS +
                                "/measure_run.py " + (Dir / "err").string() + " " + TESSALY_CLI +
                                " info " + File.string() + " > " + (Dir / "measure").string();
    TMeasuredRun R;
    if (std::system(Command.c_str()) != 0) return R;
    std::istringstream Line(ReadBytes(Dir / "measure"));
    Line >> R.Status >> R.PeakKB >> R.Seconds;
    R.Err = ReadBytes(Dir / "err");
    return R;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' own bookkeeping comes on top; a file that got through would still take
// gigabytes.
constexpr long kPeakLimitKB = 512 * 1024;
constexpr double kSecondsLimit = 2.0;
#else
constexpr long kPeakLimitKB = 64 * 1024;
constexpr double kSecondsLimit = 2.0;
#endif

TEST(HostileFiles, RefusedAtOnceInLittleMemoryNamingTheLimit) {
    TTempDir Dir;
    const std::string Command = std::string("/usr/bin/python3 ") + TESSALY_TOOLS +
                                "/make_hostile_files.py " + (Dir / "files").string() +
                                " > /dev/null";
    ASSERT_EQ(std::system(Command.c_str()), 0);
    struct TCase {
        const char* File;
        int Status;
        const char* Reason;  // in the message on standard error
    } const kCases[] = {
        // The document's merged picture loads; the layer that asks for 3.6 GB is left out.
        {"psd-layer-30000.psd", 0, "layer 1 of 30000 x 30000 left out: its channel data"},
        {"tiff-shared-deflate.tif", 1, "more than the limit of 256 decoded bytes per byte"},
        {"tiff-shared-lzw.tif", 1, "more than the limit of 256 decoded bytes per byte"},
        {"tiff-shared-packbits.tif", 1, "more than the limit of 64 decoded bytes per byte"},
        {"tiff-deflate-bomb.tif", 1, "more than the limit of 256 decoded bytes per byte"},
        {"webp-16384.webp", 1, "needs 3221225472 bytes, more than the limit of 2147483648"},
        {"j2k-tiles.j2k", 1, "52224 tiles declared in 91 bytes"},
        {"jp2-16384-components.jp2", 1, "16384 components, more than a picture uses (the limit"},
        {"hdp-32768.jxr", 1, "32768 x 32767 needs 6442254336 bytes, more than the limit"},
    };
    for (const TCase& C : kCases) {
        SCOPED_TRACE(C.File);
        const TMeasuredRun R = MeasureInfo(Dir / "files" / C.File, Dir);
        std::cout << C.File << ": " << R.Seconds << " s, " << R.PeakKB << " KB peak\n";
        EXPECT_EQ(R.Status, C.Status) << R.Err;
        EXPECT_NE(R.Err.find(C.Reason), std::string::npos) << R.Err;
        EXPECT_LT(R.Seconds, kSecondsLimit);
        EXPECT_LT(R.PeakKB, kPeakLimitKB);
    }
}

// The limit can be raised (and lowered) per load: a picture over it names the option.
TEST(HostileFiles, MemoryLimitIsALoadOption) {
    TTempDir Dir;
    const std::filesystem::path Picture = Dir / "a.ppm";
    WritePpm(Picture, Pattern(100, 80));
    const TCliRun Small = RunCli({"info", "--max-memory", "20000", Picture.string()});
    EXPECT_EQ(Small.Status, 1);
    EXPECT_NE(Small.Err.find("needs 24000 bytes, more than the limit of 20000 bytes (raise it "
                             "with -i MaxImageBytes=N, --max-memory N"),
              std::string::npos)
        << Small.Err;
    EXPECT_EQ(RunCli({"info", "-i", "MaxImageBytes=24000", Picture.string()}).Status, 0);
    EXPECT_EQ(RunCli({"info", "--max-memory", "1K", Picture.string()}).Status, 1);
    EXPECT_EQ(RunCli({"info", "--max-memory", "1G", Picture.string()}).Status, 0);
    EXPECT_EQ(RunCli({"info", "--max-memory", "lots", Picture.string()}).Status, 2);
}

}  // namespace
}  // namespace tessaly::test
