// A batch that is interrupted, by Ctrl-C or by SIGKILL, leaves only complete files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

// SetUp writes eight identical 2000 x 1500 PPMs into a temporary folder, and each test runs the
// batch on them in a child process that converts them to BMP, with stdout and stderr going to
// files. RunAndSignal polls the stdout file, signals the child and returns its exit status. The
// tests then compare the rows printed with the files in the output folder, which
// ExpectOnlyCompleteFiles decodes with Pillow.
constexpr int kFiles = 8;
constexpr int kWidth = 2000;
constexpr int kHeight = 1500;

class InterruptedBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
        std::filesystem::create_directory(fOut);
        const TRgbPicture p = Pattern(kWidth, kHeight);
        for (int i = 0; i < kFiles; ++i) {
            fFiles.push_back((fDir / ("big" + std::to_string(i) + ".ppm")).string());
            WritePpm(fFiles.back(), p);
        }
    }

    // Starts the batch, waits for its first row, then sends Signal.
    int RunAndSignal(int Signal, int Jobs) {
        std::vector<std::string> args{"batch",    "--quiet", "--out",  fOut.string(),
                                      "--format", "bmp",     "--jobs", std::to_string(Jobs)};
        args.insert(args.end(), fFiles.begin(), fFiles.end());
        pid_t pid = StartCli(args, fDir / "stdout", fDir / "stderr");
        // The wait is bounded at 120 s; when it runs out, the signal is sent anyway.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int status = 0;
        while (ReadBytes(fDir / "stdout").find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            // With WNOHANG, waitpid returns pid only if the child has already exited, so the test
            // fails instead of signalling a process that is gone.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ADD_FAILURE() << "the batch ended before it was interrupted: "
                              << ReadBytes(fDir / "stderr");
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(pid, Signal);
        return WaitCli(pid);
    }

    // Every file in the output folder decodes completely at full size.
    void ExpectOnlyCompleteFiles() {
        for (const std::string& name : FolderNames(fOut)) {
            std::optional<TRgbPicture> p = DecodeWithPillow(fOut / name);
            ASSERT_TRUE(p) << name << " is not a complete picture";
            EXPECT_EQ(p->Width, kWidth) << name;
            EXPECT_EQ(p->Height, kHeight) << name;
        }
    }

    TTempDir fDir;
    // fDir is declared first, so it is constructed before this path is built from it.
    std::filesystem::path fOut = fDir / "out";
    std::vector<std::string> fFiles;
};

TEST_F(InterruptedBatch, KilledRunLeavesOnlyCompleteFiles) {
    // WaitCli's status for a killed child is 128 plus the signal number. The run has two jobs, and
    // the first row means at least one file was finished.
    EXPECT_EQ(RunAndSignal(SIGKILL, 2), 128 + SIGKILL);
    EXPECT_FALSE(FolderNames(fOut).empty());
    ExpectOnlyCompleteFiles();
}

TEST_F(InterruptedBatch, CtrlCEndsTheRunBeforeTheNextFile) {
    // 130 is 128 + SIGINT (2). With one job, files finish one at a time, so fewer rows than kFiles
    // show the run stopped early.
    EXPECT_EQ(RunAndSignal(SIGINT, 1), 130);
    EXPECT_EQ(ReadBytes(fDir / "stderr"), "Verarbeitung abgebrochen\n");
    const std::string rows = ReadBytes(fDir / "stdout");
    const long count = std::count(rows.begin(), rows.end(), '\n');
    EXPECT_GE(count, 1);
    EXPECT_LT(count, kFiles);
    // One complete file for each row, nothing else.
    EXPECT_EQ(long(FolderNames(fOut).size()), count);
    ExpectOnlyCompleteFiles();
}

}  // namespace
}  // namespace tessaly::test
