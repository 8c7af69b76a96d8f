// The batch on a disk that fills up: the file that does not fit gets its row and its report
// record with the system's reason, no partial file is left, and the run stops there saying
// how many files it did not try. Two real refusals of the kernel, both unprivileged: a
// 512 KB tmpfs mounted in a user namespace (ENOSPC; skipped where namespaces are not
// allowed) and a file size limit on the process (EFBIG).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace tessaly::test {
namespace {

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> out;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Runs Script with /bin/sh, the folder and the command line as $1 and $2; its exit status.
int RunShell(const TTempDir& Dir, const std::string& Script) {
    WriteBytes(Dir / "script.sh", Script);
    const std::string command = "/bin/sh '" + (Dir / "script.sh").string() + "' '" +
                                Dir.Path().string() + "' '" TESSALY_CLI "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sources of 300 x 300 (about 264 KB as a BMP) named a.ppm ... in the folder "in", a small
// one of 40 x 40 first when SmallFirst.
void MakeSources(const TTempDir& Dir, const std::vector<std::string>& Names, bool SmallFirst) {
    std::filesystem::create_directories(Dir / "in");
    for (size_t i = 0; i < Names.size(); ++i)
        WritePpm(Dir / "in" / Names[i], i == 0 && SmallFirst ? Pattern(40, 40) : Pattern(300, 300));
}

TEST(FullDisk, FileThatDoesNotFitGetsItsRowAndRecordAndTheRunStops) {
    TTempDir dir;
    MakeSources(dir, {"a.ppm", "b.ppm", "c.ppm", "d.ppm", "e.ppm"}, false);
    std::filesystem::create_directories(dir / "disk");
    // First run: a.bmp fits, b.bmp does not. Second run: the disk filled to the last byte
    // beforehand and the report on it too, so the report cannot be written either.
    const int rc = RunShell(dir, R"(
unshare -Urm sh -c '
    mount -t tmpfs -o size=512k tessaly "$1/disk" || exit 99
    "$2" batch --quiet --jobs 1 --format bmp --out "$1/disk" --report "$1/report.jsonl" \
        "$1/in/a.ppm" "$1/in/b.ppm" "$1/in/c.ppm" "$1/in/d.ppm" "$1/in/e.ppm" \
        >"$1/stdout" 2>"$1/stderr"
    echo $? >"$1/status"
    ls -A "$1/disk" >"$1/listing"
    head -c 1048576 /dev/zero >"$1/disk/filler" 2>/dev/null
    "$2" batch --quiet --jobs 1 --format bmp --out "$1/disk" --report "$1/disk/report.csv" \
        "$1/in/c.ppm" >"$1/stdout2" 2>"$1/stderr2"
    echo $? >"$1/status2"
' sh "$1" "$2" || exit 99
)");
    if (rc == 99) GTEST_SKIP() << "no user namespace here to mount a small tmpfs in";
    ASSERT_EQ(rc, 0);

    EXPECT_EQ(ReadBytes(dir / "status"), "1\n");
    EXPECT_EQ(Lines(ReadBytes(dir / "stdout")),
              (std::vector<std::string>{
                  "a.ppm\tok", "b.ppm\tFehler beim Speichern: b.ppm: kein Platz auf dem Datenträger"}));
    const std::vector<std::string> err = Lines(ReadBytes(dir / "stderr"));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(),
              "Verarbeitung angehalten: b.ppm konnte nicht gespeichert werden (kein Platz auf dem "
              "Datenträger); 3 Dateien nicht versucht");
    // Nothing of b.bmp, no hidden temporary file.
    EXPECT_EQ(ReadBytes(dir / "listing"), "a.bmp\n");
    const std::vector<std::string> report = Lines(ReadBytes(dir / "report.jsonl"));
    ASSERT_EQ(report.size(), 2u);
    EXPECT_NE(report[1].find("\"status\":\"save-failed\""), std::string::npos) << report[1];
    EXPECT_NE(report[1].find("\"row\":\"Fehler beim Speichern: b.ppm: kein Platz auf dem "
                             "Datenträger\""),
              std::string::npos)
        << report[1];
    EXPECT_NE(report[1].find("\"output_bytes\":null"), std::string::npos) << report[1];
    // The system's reason once, after what could not be done.
    EXPECT_NE(report[1].find("\"error\":\"cannot write into " + (dir / "disk").string() +
                             ": No space left on device\""),
              std::string::npos)
        << report[1];

    // The report on the full disk: the run says it could not write it, and fails.
    EXPECT_EQ(ReadBytes(dir / "status2"), "1\n");
    EXPECT_NE(ReadBytes(dir / "stderr2").find("writing the report"), std::string::npos)
        << ReadBytes(dir / "stderr2");
}

TEST(FullDisk, FileSizeLimitGivesTheSystemsReasonInTheSameForm) {
    TTempDir dir;
    MakeSources(dir, {"a.ppm", "b.ppm", "c.ppm", "d.ppm"}, true);
    std::filesystem::create_directories(dir / "out");
    // Ignored, SIGXFSZ stays ignored in the program; a write past the limit then fails with
    // EFBIG. The limit leaves room for the small a.bmp, the rows and the report.
    const int rc = RunShell(dir, R"(
trap '' XFSZ
prlimit --fsize=100000 "$2" batch --quiet --format bmp --out "$1/out" \
    --report "$1/report.csv" "$1/in/a.ppm" "$1/in/b.ppm" "$1/in/c.ppm" "$1/in/d.ppm" \
    >"$1/stdout" 2>"$1/stderr"
echo $? >"$1/status"
)");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ReadBytes(dir / "status"), "1\n");
    EXPECT_EQ(Lines(ReadBytes(dir / "stdout")),
              (std::vector<std::string>{
                  "a.ppm\tok",
                  "b.ppm\tFehler beim Speichern: b.ppm: Datei zu groß für das Dateisystem"}));
    const std::vector<std::string> err = Lines(ReadBytes(dir / "stderr"));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(),
              "Verarbeitung angehalten: b.ppm konnte nicht gespeichert werden (Datei zu groß für "
              "das Dateisystem); 2 Dateien nicht versucht");
    EXPECT_EQ(FolderNames(dir / "out"), std::vector<std::string>{"a.bmp"});
    const std::vector<std::string> report = Lines(ReadBytes(dir / "report.csv"));
    ASSERT_EQ(report.size(), 3u);  // the header and two records
    EXPECT_NE(report[2].find(",save-failed,Fehler beim Speichern: b.ppm: Datei zu groß"),
              std::string::npos)
        << report[2];
}

TEST(FullDisk, SeveralSizesCountTheFilesNotTried) {
    TTempDir dir;
    MakeSources(dir, {"a.ppm", "b.ppm", "c.ppm", "d.ppm"}, true);
    std::filesystem::create_directories(dir / "out");
    // a.ppm (40 x 40) fits at both sizes; b.ppm at its larger size does not, and its smaller
    // one is not tried.
    const int rc = RunShell(dir, R"(
trap '' XFSZ
prlimit --fsize=100000 "$2" batch --quiet --format bmp --out "$1/out" --shrink \
    --size 300x300 --size 100x100:{name}-s \
    "$1/in/a.ppm" "$1/in/b.ppm" "$1/in/c.ppm" "$1/in/d.ppm" >"$1/stdout" 2>"$1/stderr"
echo $? >"$1/status"
)");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ReadBytes(dir / "status"), "1\n");
    EXPECT_EQ(Lines(ReadBytes(dir / "stdout")),
              (std::vector<std::string>{
                  "a.ppm\tok", "a.ppm\tok",
                  "b.ppm\tFehler beim Speichern: b.ppm: Datei zu groß für das Dateisystem"}));
    const std::vector<std::string> err = Lines(ReadBytes(dir / "stderr"));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(),
              "Verarbeitung angehalten: b.ppm konnte nicht gespeichert werden (Datei zu groß für "
              "das Dateisystem); 2 Dateien nicht versucht");
    EXPECT_EQ(FolderNames(dir / "out"), (std::vector<std::string>{"a-s.bmp", "a.bmp"}));
}

}  // namespace
}  // namespace tessaly::test
