/*
 * Writes a batch output into its folder, either unnamed or under a hidden name, and names it only
 * at the end. The constructor chooses the O_TMPFILE route or the hidden-name fallback and records
 * fWritePath for WriteWith. Commit or CommitReplacing then flushes the file and names it. Discard,
 * which both commits and the destructor end in, unlinks fTempName when it is set and closes the
 * descriptor.
 */
#include "app/batch/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include "io/stream.h"

namespace tessaly {

namespace {

// Reads errno when it is called, so it must be built straight after the failing system call.
EOutputWriteError SysError(const std::string& What, const std::filesystem::path& Path) {
    return EOutputWriteError(errno, What + " " + Path.string());
}

std::string RandomSuffix() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(10, 'x');
    // Ten characters are drawn from 36 letters and digits; taking the modulo over sizeof minus the
    // terminating zero keeps each index inside them.
    for (char& c : s) c = digits[gen() % (sizeof(digits) - 1)];
    return s;
}

}  // namespace

EOutputWriteError::EOutputWriteError(int Errno, const std::string& What)
    : std::system_error(Errno, std::generic_category(), What) {}

std::string EOutputWriteError::Reason() const { return WriteFailureReason(code().value()); }

std::string WriteFailureReason(int Errno) {
    switch (Errno) {
        case ENOSPC:
            return "kein Platz auf dem Datenträger";
        case EDQUOT:
            return "Speicherkontingent erschöpft";
        case EFBIG:
            return "Datei zu groß für das Dateisystem";
        case EIO:
            return "Ein-/Ausgabefehler";
        case EROFS:
            return "Datenträger nur lesbar";
        case EACCES:
        case EPERM:
            return "keine Schreibrechte";
        case ENOENT:
        case ENOTDIR:
            return "Ordner nicht vorhanden";
        default:
            return std::strerror(Errno);
    }
}

TOutputFile::TOutputFile(const std::filesystem::path& Folder) : fFolder(Folder) {
    fFd = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fFd >= 0) {
        // The umask does not apply to the mode of O_TMPFILE on every kernel; give the file
        // the mode an ordinary new file would get.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fFd, 0666 & ~mask);
        // Opening this path reopens the unnamed file, which has no other name to write through or
        // link from.
        fWritePath = "/proc/self/fd/" + std::to_string(fFd);
        return;
    }
    // These errors mean the file system or kernel cannot make unnamed files, so the hidden-name
    // route is tried instead; any other error belongs to the folder itself.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw SysError("cannot create a file in", Folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path name = Folder / (".tessaly-" + RandomSuffix() + ".tmp");
        // O_EXCL fails with EEXIST on a name that already exists, which only leads to another
        // suffix, up to 100 tries.
        fFd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (fFd >= 0) {
            fTempName = name;
            fWritePath = name;
            return;
        }
        if (errno != EEXIST) throw SysError("cannot create a file in", Folder);
    }
    throw SysError("cannot create a file in", Folder);
}

TOutputFile::~TOutputFile() { Discard(); }

TOutputFile::TOutputFile(TOutputFile&& Other) noexcept
    : fFd(std::exchange(Other.fFd, -1)),
      fFolder(std::move(Other.fFolder)),
      fWritePath(std::move(Other.fWritePath)),
      fTempName(std::move(Other.fTempName)) {
    // Cleared outright so that the moved-from object's Discard never unlinks the hidden name it
    // handed over.
    Other.fTempName.clear();
}

TOutputFile& TOutputFile::operator=(TOutputFile&& Other) noexcept {
    if (this != &Other) {
        // The file held so far is dropped before this object takes over the other's.
        Discard();
        fFd = std::exchange(Other.fFd, -1);
        fFolder = std::move(Other.fFolder);
        fWritePath = std::move(Other.fWritePath);
        fTempName = std::move(Other.fTempName);
        Other.fTempName.clear();
    }
    return *this;
}

void TOutputFile::Discard() {
    if (!fTempName.empty()) {
        ::unlink(fTempName.c_str());
        fTempName.clear();
    }
    if (fFd >= 0) {
        ::close(fFd);
        fFd = -1;
    }
    fWritePath.clear();
}

bool TOutputFile::WriteWith(const std::function<bool(TIEStream&)>& Write) {
    if (fFd < 0) throw std::system_error(EBADF, std::generic_category(), "file already closed");
    TIEFileStream stream(fWritePath, fmOpenReadWrite);
    const auto refused = [&] {
        // The error's text ends with the system's reason already.
        return EOutputWriteError(stream.WriteErrno(), "cannot write into " + fFolder.string());
    };
    bool ok = false;
    try {
        ok = Write(stream);
        // Closed inside the try, so errors met while closing the stream are caught and checked
        // below.
        if (ok) stream.Close();
    } catch (const EOutputWriteError&) {
        throw;
    } catch (...) {
        // Any other exception becomes the write error when the stream recorded a refused write.
        if (stream.WriteErrno()) throw refused();
        throw;
    }
    if (stream.WriteErrno()) throw refused();
    return ok;
}

TCommitResult TOutputFile::Commit(const std::filesystem::path& Name) {
    if (fFd < 0) throw std::system_error(EBADF, std::generic_category(), "file already closed");
    // Flushed before linking, so the name appears only for data that is already on disk.
    if (::fsync(fFd) != 0) throw SysError("cannot write", Name);
    int rc;
    if (fTempName.empty()) {
        // linkat through /proc needs no privilege, unlike AT_EMPTY_PATH.
        rc = ::linkat(AT_FDCWD, fWritePath.c_str(), AT_FDCWD, Name.c_str(), AT_SYMLINK_FOLLOW);
    } else {
        rc = ::link(fTempName.c_str(), Name.c_str());
    }
    if (rc != 0) {
        // errno is saved because the unlink and close in Discard may overwrite it before SysError
        // reads it.
        int err = errno;
        Discard();
        if (err == EEXIST) return TCommitResult::NameTaken;
        errno = err;
        throw SysError("cannot name", Name);
    }
    // The final name now holds the file, so Discard drops only the hidden name and the descriptor.
    Discard();
    return TCommitResult::Committed;
}

void TOutputFile::CommitReplacing(const std::filesystem::path& Name) {
    if (fFd < 0) throw std::system_error(EBADF, std::generic_category(), "file already closed");
    if (::fsync(fFd) != 0) throw SysError("cannot write", Name);
    if (fTempName.empty()) {
        // An unnamed file cannot be renamed: it gets a hidden name beside Name first.
        const std::filesystem::path folder = Name.parent_path().empty() ? "." : Name.parent_path();
        // Uses the same suffix scheme as the constructor: EEXIST tries another name, and any other
        // error stops the loop.
        for (int attempt = 0; attempt < 100 && fTempName.empty(); ++attempt) {
            const std::filesystem::path name = folder / (".tessaly-" + RandomSuffix() + ".tmp");
            if (::linkat(AT_FDCWD, fWritePath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
                0)
                fTempName = name;
            else if (errno != EEXIST)
                break;
        }
        if (fTempName.empty()) {
            const int err = errno;
            Discard();
            errno = err;
            throw SysError("cannot name", Name);
        }
    }
    if (::rename(fTempName.c_str(), Name.c_str()) != 0) {
        const int err = errno;
        Discard();
        errno = err;
        throw SysError("cannot name", Name);
    }
    // After rename the hidden name no longer exists, and clearing it keeps Discard from unlinking
    // anything.
    fTempName.clear();
    Discard();
}

}  // namespace tessaly
