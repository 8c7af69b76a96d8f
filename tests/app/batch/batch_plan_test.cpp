// Folder trees, file lists, name clashes, reports and shards through `tessaly-cli batch`.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/batch/batch_plan.h"
#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// Every file below Folder, relative to it, sorted.
std::vector<std::string> TreeFiles(const fs::path& Folder) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(Folder))
        if (e.is_regular_file()) files.push_back(e.path().lexically_relative(Folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The records of a report as "status\tsource\toutput\trow" lines, checked by an independent
// reader (Python's json and csv modules); empty with a failure when it does not validate.
std::vector<std::string> ReportRecords(const fs::path& Report) {
    TTempDir tmp;
    const std::string cmd = "/usr/bin/python3 '" TESSALY_TOOLS "/read_report.py' '" +
                            Report.string() + "' > '" + (tmp / "out").string() + "' 2> '" +
                            (tmp / "err").string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << ReadBytes(tmp / "err");
        return {};
    }
    return Lines(ReadBytes(tmp / "out"));
}

class BatchPlan : public TBatchTest {
  protected:
    // A nested tree: pictures at every level, a non-picture, a hidden file and a hidden
    // folder, a picture with a misleading name, and a link back up to the root.
    void MakeTree() {
        fs::create_directories(fIn / "a/b");
        fs::create_directories(fIn / ".cache");
        WriteBmp24(fIn / "top.bmp", Pattern(6, 4));
        WritePpm(fIn / "a/mid.ppm", Pattern(5, 3));
        WriteBmp24(fIn / "a/b/deep.bmp", Pattern(4, 4));
        WritePpm(fIn / "a/b/misnamed.txt", Pattern(3, 3));  // a picture by its content
        WriteBytes(fIn / "a/readme.md", "not a picture\n");
        WriteBmp24(fIn / ".hidden.bmp", Pattern(2, 2));
        WriteBmp24(fIn / ".cache/thumb.bmp", Pattern(2, 2));
        fs::create_directory_symlink("../..", fIn / "a/b/loop");
    }
};

// In the expected rows the order follows the full relative path (a/b/deep.bmp, a/b/misnamed.txt,
// a/mid.ppm, top.bmp), while each row shows only the file name.
TEST_F(BatchPlan, RecursiveConvertsEveryPictureOnceAndMirrorsTheTree) {
    MakeTree();
    TCliRun r = Batch({"--recursive", "--format", "bmp", fIn.string()});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // Sorted by path; the non-picture, hidden entries and the loop are left out.
    EXPECT_EQ(r.Out, "deep.bmp\tok\nmisnamed.txt\tok\nmid.ppm\tok\ntop.bmp\tok\n");
    // The output name keeps the source's folder and stem but takes the format's extension, so
    // misnamed.txt becomes a/b/misnamed.bmp.
    EXPECT_EQ(TreeFiles(fOut), (std::vector<std::string>{"a/b/deep.bmp", "a/b/misnamed.bmp",
                                                         "a/mid.bmp", "top.bmp"}));
    // Named explicitly, a non-picture gets its row; a folder without --recursive too, with a
    // hint on standard error.
    r = Batch({(fIn / "a/readme.md").string(), (fIn / "a").string()});
    // Status 1 means the run went ahead but some files failed; usage errors elsewhere in these
    // tests give 2.
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "readme.md\tFehler Dateizugriff: readme.md\na\tFehler Dateizugriff: a\n");
    EXPECT_NE(r.Err.find("--recursive"), std::string::npos) << r.Err;
}

// If the walk entered the converted folder, old.bmp would add a second row; the expected output
// has only one.bmp.
TEST_F(BatchPlan, OutputFolderInsideTheTreeIsNotWalked) {
    WriteBmp24(fIn / "one.bmp", Pattern(4, 4));
    fOut = fIn / "converted";
    fs::create_directory(fOut);
    WriteBmp24(fOut / "old.bmp", Pattern(4, 4));  // an earlier run's output
    TCliRun r = Batch({"-r", "--format", "png", fIn.string()});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "one.bmp\tok\n");
}

TEST_F(BatchPlan, FilesFromReadsLinesOrNulSeparatedNames) {
    WriteBmp24(fIn / "with space.bmp", Pattern(4, 4));
    WriteBmp24(fIn / "line\nbreak.bmp", Pattern(4, 4));
    // The CR of the CRLF ending and the empty line that follows must both be dropped, since the
    // run expects exactly one row.
    WriteBytes(fDir / "list.txt", (fIn / "with space.bmp").string() + "\r\n\n");
    // The name with a newline can only be listed in NUL-separated form, which is why this list is
    // read with -0.
    WriteBytes(fDir / "list0", (fIn / "line\nbreak.bmp").string() + std::string(1, '\0') +
                                   (fIn / "with space.bmp").string() + std::string(1, '\0'));
    TCliRun r = Batch({"--format", "png", "--files-from", (fDir / "list.txt").string()});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "with space.bmp\tok\n");
    // The output folder is emptied so that the second run's with space.png is written anew rather
    // than skipped as existing.
    fs::remove_all(fOut);
    fs::create_directory(fOut);
    r = Batch({"--format", "png", "-0", "--files-from", (fDir / "list0").string()});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(FolderNames(fOut), (std::vector<std::string>{"line\nbreak.png", "with space.png"}));
    // A list file that cannot be read fails the whole run with 2, not with a per-file row.
    EXPECT_EQ(Batch({"--files-from", (fDir / "missing").string()}).Status, 2);
}

TEST_F(BatchPlan, NameClashesAreReportedFirstAndHandledByMode) {
    // The JPEG and PNG inputs are written with Pillow, so the test is skipped without it.
    TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
    WriteWithPillow(fIn / "a.jpg", "RGB", 8, 6);
    WriteWithPillow(fIn / "a.png", "RGB", 8, 6);
    WriteBmp24(fIn / "a.bmp", Pattern(8, 6));
    WriteBmp24(fIn / "a (2).bmp", Pattern(8, 6));  // a name the numbering must step over
    // All three of a.jpg, a.png and a.bmp map to a.png, and the order given here decides which one
    // keeps the plain name.
    const std::vector<std::string> inputs{(fIn / "a.jpg").string(), (fIn / "a.png").string(),
                                          (fIn / "a.bmp").string(), (fIn / "a (2).bmp").string()};
    auto run = [&](const std::string& Mode) {
        std::vector<std::string> args{"--format", "png", "--on-clash", Mode};
        args.insert(args.end(), inputs.begin(), inputs.end());
        return Batch(args);
    };

    // In fail mode the clash is found before any file is converted: no rows and no files.
    TCliRun r = run("fail");
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(FolderNames(fOut).empty());
    // Both source names and the output name, before anything happens.
    EXPECT_NE(r.Err.find((fIn / "a.jpg").string() + " and " + (fIn / "a.png").string()),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find((fOut / "a.png").string()), std::string::npos) << r.Err;

    // In skip mode the first source in order (a.jpg) takes a.png; the later two are skipped, and a
    // (2).bmp writes a (2).png under its own name.
    r = run("skip");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out,
              "a.jpg\tok\na.png\tübersprungen, Datei vorhanden\n"
              "a.bmp\tübersprungen, Datei vorhanden\na (2).bmp\tok\n");
    EXPECT_EQ(FolderNames(fOut), (std::vector<std::string>{"a (2).png", "a.png"}));

    // Output from the skip run would otherwise still be there and clash again.
    fs::remove_all(fOut);
    fs::create_directory(fOut);
    r = run("number");
    EXPECT_EQ(r.Status, 0) << r.Err;
    // a (2).png belongs to a (2).bmp, so numbering the two clashing files has to step over it,
    // giving (3) and (4).
    EXPECT_EQ(r.Out, "a.jpg\tok\na.png\tok\na.bmp\tok\na (2).bmp\tok\n");
    EXPECT_EQ(FolderNames(fOut),
              (std::vector<std::string>{"a (2).png", "a (3).png", "a (4).png", "a.png"}));
}

TEST_F(BatchPlan, ReportAgreesWithRowsAndFilesInBothForms) {
    WriteBmp24(fIn / "one.bmp", Pattern(40, 30));
    // A comma and quotes in the name check the quoting of the CSV form.
    WritePpm(fIn / "two,\"quoted\".ppm", Pattern(20, 10));
    WriteBytes(fIn / "broken.bmp", "BM not really");
    WriteBmp24(fOut / "one.bmp", Pattern(4, 4));  // exists: skipped
    // Both forms run in one loop, and each iteration must start from the same outputs.
    for (const std::string report : {"r.jsonl", "r.csv"}) {
        TCliRun r = Batch({"--shrink", "--width", "16", "--height", "16", "--format", "bmp",
                           "--report", (fDir / report).string(), (fIn / "one.bmp").string(),
                           (fIn / "two,\"quoted\".ppm").string(), (fIn / "broken.bmp").string()});
        EXPECT_EQ(r.Status, 1) << r.Err;
        const std::vector<std::string> records = ReportRecords(fDir / report);
        ASSERT_EQ(records.size(), 3u) << report;
        EXPECT_EQ(records[0], "skipped-exists\t" + (fIn / "one.bmp").string() + "\t" +
                                  (fOut / "one.bmp").string() + "\tübersprungen, Datei vorhanden");
        EXPECT_EQ(records[1], "saved\t" + (fIn / "two,\"quoted\".ppm").string() + "\t" +
                                  (fOut / "two,\"quoted\".bmp").string() + "\tok");
        // Only the status is compared, because the reason text depends on the reader;
        // "load-failed\t" is 12 characters.
        EXPECT_EQ(records[2].substr(0, 12), "load-failed\t");
        // The report never replaces a file: a second run with the same name is refused.
        r = Batch({"--report", (fDir / report).string(), (fIn / "one.bmp").string()});
        EXPECT_EQ(r.Status, 2);
        // The saved file is removed so the CSV pass saves it again; one.bmp is kept so it is
        // skipped again.
        fs::remove(fOut / "two,\"quoted\".bmp");
    }
}

TEST_F(BatchPlan, ReportIsCompleteAfterCtrlC) {
    // With one job the files are converted in argument order, one at a time, so the interrupt
    // falls between or inside known files.
    std::vector<std::string> args{
        "batch",       "--quiet",  "--jobs", "1",        "--out",
        fOut.string(), "--format", "bmp",    "--report", (fDir / "r.jsonl").string()};
    // Large pictures make each conversion slow enough for SIGINT to land before all eight are
    // done.
    const TRgbPicture big = Pattern(1500, 1200);
    for (int i = 0; i < 8; ++i) {
        const fs::path f = fIn / ("p" + std::to_string(i) + ".ppm");
        WritePpm(f, big);
        args.push_back(f.string());
    }
    const pid_t pid = StartCli(args, fDir / "stdout", fDir / "stderr");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The loop polls every 2 ms until the first complete row shows up, with 120 s as an upper
    // bound.
    while (ReadBytes(fDir / "stdout").find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(pid, SIGINT);
    // 130 is 128 plus the number of SIGINT, the usual exit code for a run stopped by Ctrl-C.
    EXPECT_EQ(WaitCli(pid), 130);
    const std::vector<std::string> rows = Lines(ReadBytes(fDir / "stdout"));
    const std::vector<std::string> records = ReportRecords(fDir / "r.jsonl");
    ASSERT_FALSE(rows.empty());
    EXPECT_LT(rows.size(), 8u);
    // Each row printed before the stop has a report record, and nothing beyond it; every record is
    // a completed save.
    ASSERT_EQ(records.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(records[i].substr(0, 6), "saved\t");
    // The count of files matches the count of rows, so an interrupted conversion leaves no output
    // file behind.
    EXPECT_EQ(FolderNames(fOut).size(), rows.size());
}

TEST_F(BatchPlan, ShardsTogetherMakeExactlyTheUnshardedRun) {
    fs::create_directories(fIn / "x/y");
    for (int i = 0; i < 12; ++i) {
        // With i % 3 the twelve files go four to x, four to x/y and four to the top folder (i = 2,
        // 5, 8, 11), so shards split across folders.
        const fs::path f = fIn /
                           (i % 3 == 0   ? "x"
                            : i % 3 == 1 ? "x/y"
                                         : ".") /
                           ("p" + std::to_string(i) + ".ppm");
        // The widths 6 + i are all different, so the twelve outputs differ from one another.
        WritePpm(f, Pattern(6 + i, 5));
    }
    TCliRun whole = Batch({"-r", "--format", "bmp", fIn.string()});
    ASSERT_EQ(whole.Status, 0) << whole.Err;
    const std::vector<std::string> wholeFiles = TreeFiles(fOut);
    std::vector<std::string> wholeRows = Lines(whole.Out);
    // Shards print in their own order, so both row lists are sorted before they are compared.
    std::sort(wholeRows.begin(), wholeRows.end());

    fs::remove_all(fOut);
    fs::create_directory(fOut);
    std::vector<std::string> shardRows;
    for (int k = 0; k < 3; ++k) {
        TCliRun r =
            Batch({"-r", "--format", "bmp", "--shard", std::to_string(k) + "/3", fIn.string()});
        ASSERT_EQ(r.Status, 0) << r.Err;
        for (const std::string& row : Lines(r.Out)) shardRows.push_back(row);
    }
    std::sort(shardRows.begin(), shardRows.end());
    EXPECT_EQ(shardRows, wholeRows);  // each file once, none missing
    EXPECT_EQ(TreeFiles(fOut), wholeFiles);

    // A shard that died half-way (here: some of its outputs gone) completes on a re-run,
    // skipping what exists.
    const std::vector<std::string> files = TreeFiles(fOut);
    // Removing every other output (indices 0, 2, 4, ...) stands for shards that stopped part-way;
    // the re-runs must recreate exactly those files.
    for (size_t i = 0; i < files.size(); i += 2) fs::remove(fOut / files[i]);
    for (int k = 0; k < 3; ++k) {
        TCliRun r =
            Batch({"-r", "--format", "bmp", "--shard", std::to_string(k) + "/3", fIn.string()});
        EXPECT_EQ(r.Status, 0) << r.Err;
    }
    EXPECT_EQ(TreeFiles(fOut), wholeFiles);
    // 3/3 has an index equal to the count, -1/2 a negative index, 1 no count, a/b no numbers and
    // 0/0 a zero count; each must be refused with 2.
    for (const std::string bad : {"3/3", "-1/2", "1", "a/b", "0/0"})
        EXPECT_EQ(Batch({"--shard", bad, fIn.string()}).Status, 2) << bad;
}

TEST_F(BatchPlan, WebpIsWrittenFromTheCommandLine) {
    TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
    const TRgbPicture picture = Pattern(30, 20);
    WriteBmp24(fIn / "a.bmp", picture);
    TCliRun r = Batch({"--format", "webp", "-o", "WEBP_Lossless=true", (fIn / "a.bmp").string()});
    EXPECT_EQ(r.Status, 0) << r.Err;
    std::optional<TRgbPicture> back = DecodeWithPillow(fOut / "a.webp");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Rgb, picture.Rgb);  // lossless
    // An option value the writer rejects is a usage error (2), not a per-file failure.
    EXPECT_EQ(Batch({"-o", "WEBP_Quality=101", (fIn / "a.bmp").string()}).Status, 2);
}

// Fixed expected values mean any change to the hash would move files between shards, and shards
// run on different machines would then overlap or miss files.
TEST(ShardHash, IsStableAcrossMachines) {
    // FNV-1a 64: fixed values, so that every machine splits the same way.
    EXPECT_EQ(ShardHash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(ShardHash("a"), 0xaf63dc4c8601ec8cull);
    // A path hashes as its bytes, folders and all.
    EXPECT_EQ(ShardHash("x/y/p1.ppm"), 0xbe20d788f649230aull);
}

}  // namespace
}  // namespace tessaly::test
