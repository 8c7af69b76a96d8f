// Pictures above fMinFileSize live in an unlinked, mapped temporary file: nothing is left in
// the temporary folder while they live, after they are freed, or after the process is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "test_util.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

struct TTempDir {
    fs::path Path;
    TTempDir() {
        std::string templ = (fs::temp_directory_path() / "tessaly-storage-XXXXXX").string();
        Path = mkdtemp(templ.data());
    }
    ~TTempDir() { fs::remove_all(Path); }
    bool Empty() const { return fs::is_empty(Path); }
};

TEST(Storage, FileBackedPictureLeavesNoFileWhenFreed) {
    TTempDir dir;
    test::TSettingGuard tmp(IEGlobalSettings().DefTempPath, dir.Path.string());
    {
        TIEBitmap b;
        b.SetMinFileSize(0);
        ASSERT_TRUE(b.Allocate(300, 200, ie48RGB));
        EXPECT_EQ(b.Location(), ieFile);
        b.Fill(0x123456);
        EXPECT_EQ(b.GetPixels(299, 199), CreateRGB(0x56, 0x34, 0x12));
        EXPECT_TRUE(dir.Empty());  // unlinked as soon as it was mapped
        TIEBitmap copy;
        copy.Assign(b);
        EXPECT_EQ(copy.GetPixels(0, 0), CreateRGB(0x56, 0x34, 0x12));
    }
    EXPECT_TRUE(dir.Empty());
}

TEST(Storage, KilledProcessLeavesNoFile) {
    TTempDir dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A private TMPDIR; the picture goes to a file there and the process waits to die.
        setenv("TMPDIR", dir.Path.c_str(), 1);
        IEGlobalSettings().DefTempPath.clear();
        TIEBitmap b;
        b.SetMinFileSize(1024);
        const bool ok = b.Allocate(1000, 1000, ie24RGB) && b.Location() == ieFile;
        if (ok) b.Fill(0xFFFFFF);
        const char answer = ok ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1) _exit(2);
        for (;;) pause();
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    EXPECT_EQ(answer, 'y');
    // The child holds the mapping of a deleted file named from the prefix.
    std::ifstream maps("/proc/" + std::to_string(child) + "/maps");
    std::string line, found;
    while (std::getline(maps, line))
        if (line.find(dir.Path.string() + "/IMG") != std::string::npos) found = line;
    EXPECT_NE(found.find("(deleted)"), std::string::npos) << found;
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(dir.Empty());
}

TEST(Storage, AutomaticThresholdFollowsTheSetting) {
    {
        test::TSettingGuard def(IEGlobalSettings().DefMinFileSize, int64_t(4096));
        TIEBitmap b;
        EXPECT_EQ(b.MinFileSize(), 4096);
        ASSERT_TRUE(b.Allocate(64, 64, ie8g));  // exactly 4096 bytes: memory
        EXPECT_EQ(b.Location(), ieMemory);
        ASSERT_TRUE(b.Allocate(65, 64, ie8g));
        EXPECT_EQ(b.Location(), ieFile);
    }
    TIEBitmap automatic;
    const int64_t mem = IEPhysicalMemory();
    EXPECT_EQ(automatic.MinFileSize(), mem > 0 ? int64_t(double(mem) / 1.1) : 33554432);
}

}  // namespace
}  // namespace tessaly
