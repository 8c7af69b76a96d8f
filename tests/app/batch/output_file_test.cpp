/*
 * Checks TOutputFile end to end: bytes written through Fd() stay out of the folder listing until
 * Commit gives them a name. Commit returns NameTaken for any existing entry and leaves it
 * untouched. An uncommitted file leaves nothing when destroyed, and a missing folder throws
 * std::system_error.
 */
#include "app/batch/output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "cli_harness.h"

namespace tessaly::test {
namespace {

// The text must go out in one write call; the ASSERT ends only this helper, not the calling test.
void Write(TOutputFile& F, const std::string& Text) {
    ASSERT_EQ(::write(F.Fd(), Text.data(), Text.size()), ssize_t(Text.size()));
}

TEST(OutputFile, IsInvisibleUntilCommittedAndNeverReplacesAnything) {
    TTempDir dir;
    {
        TOutputFile f(dir.Path());
        Write(f, "new");
        EXPECT_TRUE(FolderNames(dir.Path()).empty());
        EXPECT_EQ(f.Commit(dir / "a.bmp"), TCommitResult::Committed);
    }
    EXPECT_EQ(ReadBytes(dir / "a.bmp"), "new");

    // A name that appeared after any earlier test is left alone: file, folder or link.
    WriteBytes(dir / "b.bmp", "theirs");
    std::filesystem::create_directory(dir / "c.bmp");
    // Dangling link: the check for nowhere proves Commit did not write through it.
    std::filesystem::create_symlink(dir / "nowhere", dir / "d.bmp");
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"}) {
        TOutputFile f(dir.Path());
        Write(f, "mine");
        EXPECT_EQ(f.Commit(dir / name), TCommitResult::NameTaken) << name;
    }
    EXPECT_EQ(ReadBytes(dir / "a.bmp"), "new");
    EXPECT_EQ(ReadBytes(dir / "b.bmp"), "theirs");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp", "d.bmp"}));
}

TEST(OutputFile, DiscardedFileLeavesNothing) {
    TTempDir dir;
    {
        // Leaving this scope destroys f without a Commit.
        TOutputFile f(dir.Path());
        Write(f, "partial");
    }
    EXPECT_TRUE(FolderNames(dir.Path()).empty());
    EXPECT_THROW(TOutputFile(dir / "missing"), std::system_error);
}

}  // namespace
}  // namespace tessaly::test
