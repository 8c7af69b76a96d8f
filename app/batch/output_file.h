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
#include <functional>
#include <string>
#include <system_error>

namespace tessaly {

class TIEStream;

enum class TCommitResult { Committed, NameTaken };

// The system refused to store an output (disk full, file too large, I/O error, no access).
// What() gives the details with the folder or name, Reason() the system's reason in the
// row's words; the batch ends there, as every later file would meet the same refusal.
class EOutputWriteError : public std::system_error {
  public:
    EOutputWriteError(int Errno, const std::string& What);
    std::string Reason() const;
};

// The system's reason for error number Errno in the words of the rows: "kein Platz auf dem
// Datenträger" for ENOSPC; the C library's text where the rows have no words of their own.
std::string WriteFailureReason(int Errno);

class TOutputFile {
  public:
    // Creates the temporary file in Folder. Throws EOutputWriteError when the folder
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

    // Runs Write on a stream over the file and closes the stream. Returns what Write
    // returned (false: the writer failed, nothing to keep). A write the system refused
    // raises EOutputWriteError with the system's reason, whatever Write made of it (a codec
    // may turn a stream error into a plain failure); other exceptions pass through.
    bool WriteWith(const std::function<bool(TIEStream&)>& Write);

    // Flushes the data to disk and links the file under Name. NameTaken when any entry
    // (file, folder, link) of that name exists; the file is then discarded. Throws
    // EOutputWriteError on other failures (a disk that filled while flushing included).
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
    std::filesystem::path fFolder;
    std::filesystem::path fWritePath;
    std::filesystem::path fTempName;  // only for the named fallback
};

}  // namespace tessaly
