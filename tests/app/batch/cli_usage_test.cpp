// How tessaly-cli reads its words: every usage error names the option and the value (with
// the option meant after a typing slip) and touches nothing; the spellings of a value (after
// "=", attached to a short option, an optional value, "--" before names that look like
// options) are read alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

class CliUsage : public TBatchTest {};

TEST_F(CliUsage, ErrorsNameTheOptionAndTheValue) {
    WriteBmp24(fIn / "a.bmp", Pattern(8, 6));
    const std::string out = fOut.string();
    const std::string file = (fIn / "a.bmp").string();
    struct Case {
        std::vector<std::string> Args;
        std::string Message;  // the whole of standard error after "tessaly-cli: "
    };
    const Case cases[] = {
        {{"batch", "--out", out, "--widht", "5", file},
         "unknown option for batch: --widht (did you mean --width?)"},
        {{"batch", "--out", out, "--jbos=2", file},
         "unknown option for batch: --jbos=2 (did you mean --jobs?)"},
        {{"batch", "--out", out, "--frobnicate", file}, "unknown option for batch: --frobnicate"},
        {{"batch", "--out", out, "---width", "5", file},
         "unknown option for batch: ---width (did you mean --width?)"},
        {{"batch", "-out", out, file}, "unknown option for batch: -out (did you mean --out?)"},
        {{"batch", "--out", out, "--sharp", file},
         "unknown option for batch: --sharp (did you mean --sharpen?)"},
        {{"batch", "--out", out, "--keep", file},
         "unknown option for batch: --keep (did you mean --keep-orientation or --keep-dates?)"},
        {{"convert", "--resise", "8x8", file, out + "/b.png"},
         "unknown option for convert: --resise (did you mean --resize?)"},
        {{"info", "--shrink", file}, "unknown option for info: --shrink"},
        {{"bach", "--out", out, file}, "unknown command: bach (did you mean batch?)"},
        {{"frobnicate"}, "unknown command: frobnicate (try --help)"},
        {{"--verison"}, "unknown command: --verison (did you mean --version?)"},
        {{"help", "bach"}, "help takes nothing or a command (batch, convert, info, formats)"},
        {{"batch", "--out", file, file}, "--out " + file + " is not a folder"},
        {{"batch", "--out", out, "--report", out, file},
         "--report " + out + " is a folder; the report is a file"},
        {{"batch", "--out", out, "--width", "0", file}, "--width must be at least 1, got: 0"},
        {{"batch", "--out", out, "--height=12a", file}, "--height: not an integer: 12a"},
        {{"batch", "--out", out, "--enlarge=yes", file}, "--enlarge takes no value"},
        {{"batch", file, "--out", out, "--height"}, "--height needs a value"},
        // "--width=" gives the empty value: named as such, not left blank after a colon.
        {{"batch", "--out", out, "--width=", file}, "--width needs a value"},
        {{"batch", "--out", out, "--effect=", file},
         "--effect takes grey, sepia or negative, got nothing"},
        {{"batch", "--out", out, "--jobs", "0", file}, "--jobs must be at least 1, got: 0"},
        {{"batch", "--out", out, "--if-larger", "never", file},
         "--if-larger takes write, copy or skip, got: never"},
        {{"batch", "--out", out, "--sharpen", "6", file},
         "--sharpen takes an amount above 0 and at most 5, got: 6"},
        {{"batch", "--out", out, "--keep-dates=ctime", file},
         "--keep-dates takes nothing or exif, got: ctime"},
        {{"batch", "--out", out, "--shard", "3/2", file},
         "--shard needs K/N with 0 <= K < N, got: 3/2"},
        {{"batch", "--out", out, "-o", "JPEG_Quality", file},
         "-o needs FIELD=VALUE, got: JPEG_Quality"},
        // A field of the output formats named as an option, or in the wrong letter case, or
        // with a typing slip: the field meant.
        {{"batch", "--out", out, "--jpeg-quality", "80", file},
         "unknown option for batch: --jpeg-quality (a format's options are set with -o "
         "FIELD=VALUE: JPEG_Quality)"},
        {{"batch", "--out", out, "-o", "jpeg_quality=80", file},
         "-o jpeg_quality=80: unknown field \"jpeg_quality\" (did you mean JPEG_Quality?)"},
        {{"convert", "-o", "JPEG_Qualty=80", file, out + "/b.jpg"},
         "-o JPEG_Qualty=80: unknown field \"JPEG_Qualty\" (did you mean JPEG_Quality?)"},
        {{"formats", "--all"}, "formats takes no arguments"},
    };
    for (const Case& c : cases) {
        TCliRun r = RunCli(c.Args);
        EXPECT_EQ(r.Status, 2) << c.Message;
        EXPECT_EQ(r.Err, "tessaly-cli: " + c.Message + "\n");
        EXPECT_EQ(r.Out, "");
    }
    EXPECT_TRUE(FolderNames(fOut).empty());
}

// "batch --help" (wherever it stands among the options, whatever else is wrong there) and
// "help batch" show the help of batch and do nothing else.
TEST_F(CliUsage, HelpOfOneCommand) {
    WriteBmp24(fIn / "a.bmp", Pattern(8, 6));
    const std::string out = fOut.string();
    const std::string file = (fIn / "a.bmp").string();
    const std::vector<std::string> asks[] = {
        {"batch", "--help"},
        {"batch", "--out", out, "--widht", "5", "-h", file},
        {"help", "batch"},
    };
    const TCliRun whole = RunCli({"--help"});
    for (const std::vector<std::string>& args : asks) {
        TCliRun r = RunCli(args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(r.Out.rfind("Usage:\n  tessaly-cli batch --out DIR", 0), 0u) << r.Out;
        EXPECT_NE(r.Out.find("\n  --shard K/N"), std::string::npos);
        EXPECT_EQ(r.Out.find("\nconvert: "), std::string::npos);
        EXPECT_LT(r.Out.size(), whole.Out.size());
    }
    // After "--" it is a file's name.
    EXPECT_EQ(RunCli({"batch", "--out", out, "--", "--help"}).Status, 1);
    EXPECT_EQ(FolderNames(fOut), std::vector<std::string>{});
}

TEST_F(CliUsage, SpellingsOfAValueAreReadAlike) {
    WriteBmp24(fIn / "a.bmp", Pattern(80, 60));
    // A file whose name looks like an option is named after "--".
    WriteBmp24(fIn / "-b.bmp", Pattern(60, 80));
    const std::string a = (fIn / "a.bmp").string();
    const std::string b = (fIn / "-b.bmp").string();
    struct Case {
        std::vector<std::string> Typed, Spelled;
    };
    const Case cases[] = {
        {{"--width", "40", "--height", "30", "--shrink", "-o", "BMP_Compression=ioBMP_RLE", a},
         {"--width=40", "--height=30", "--shrink", "-oBMP_Compression=ioBMP_RLE", a}},
        // A bare --sharpen does not take the file after it; its amount is 0.6.
        {{"--shrink", "--width", "40", "--sharpen", "0.6", a},
         {"--shrink", "--width", "40", "--sharpen", a}},
        {{"--shrink", "--width", "30", "--format", "png", "--", b, a},
         {"--shrink", "--width=30", "--format=png", "--", b, a}},
    };
    for (const Case& c : cases) {
        TCliRun typed = BatchInto(fDir / "typed", c.Typed, {});
        TCliRun spelled = BatchInto(fDir / "spelled", c.Spelled, {});
        ASSERT_EQ(typed.Status, 0) << typed.Err;
        ASSERT_EQ(spelled.Status, 0) << spelled.Err;
        EXPECT_EQ(typed.Out, spelled.Out);
        const std::vector<std::string> names = FolderNames(fDir / "typed");
        ASSERT_EQ(names, FolderNames(fDir / "spelled"));
        ASSERT_FALSE(names.empty());
        for (const std::string& n : names)
            EXPECT_EQ(ReadBytes(fDir / "typed" / n), ReadBytes(fDir / "spelled" / n)) << n;
        fs::remove_all(fDir / "typed");
        fs::remove_all(fDir / "spelled");
    }
}

}  // namespace
}  // namespace tessaly::test
