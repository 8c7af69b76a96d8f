// TOutputFile: an output file that gets its name only when it is complete and only when
// that name is still free.
//
// The file is created unnamed in the output folder (Linux O_TMPFILE); where the file system
// cannot do that, under a hidden temporary name that is removed again. Commit gives it its
// final name with link(2) semantics, which never replace an existing entry, so a file that
// appeared after an earlier existence test is left alone. A process that dies before Commit
// leaves nothing behind with O_TMPFILE (and at most a hidden ".tessaly-" file otherwise).
#pragma once

#include <filesystem>
#include <string>

namespace tessaly {

enum class TCommitResult { Committed, NameTaken };

class TOutputFile {
  public:
    // Creates the temporary file in Folder. Throws std::system_error when the folder
    // cannot hold a new file (missing, not writable, full).
    explicit TOutputFile(const std::filesystem::path& Folder);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    TOutputFile(TOutputFile&& Other) noexcept;
    TOutputFile& operator=(TOutputFile&& Other) noexcept;

    // A path through which the unnamed file can be opened (and truncated) for writing.
    const std::filesystem::path& WritePath() const { return fWritePath; }
    int Fd() const { return fFd; }

    // Flushes the data to disk and links the file under Name. NameTaken when any entry
    // (file, folder, link) of that name exists; the file is then discarded. Throws
    // std::system_error on other failures.
    TCommitResult Commit(const std::filesystem::path& Name);

    // Flushes the data to disk and gives the file the name Name, replacing a file of that
    // name in one step (rename(2)), for files that the user names to be replaced (a preset
    // saved again); readers see the old or the new file, never a part. Throws
    // std::system_error when it cannot.
    void CommitReplacing(const std::filesystem::path& Name);

    // Drops the file; nothing stays on disk.
    void Discard();

  private:
    int fFd = -1;
    std::filesystem::path fWritePath;
    std::filesystem::path fTempName;  // only for the named fallback
};

}  // namespace tessaly
