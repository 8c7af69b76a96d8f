/*
 * Implements the byte streams: the base class builds exact reads and writes, endian helpers and
 * copying on four virtual calls, and three streams supply those calls. One works over a growable
 * vector or a read-only span, one over a C file, and one through a read buffer over another
 * stream. The buffered stream keeps its own logical position while its source's position runs
 * ahead, so Sync must run before anything else reads the source. The stream-header functions write
 * a 12-byte placeholder first, then seek back to fill in the tag and length once the data is
 * written, so the stream must be able to seek back.
 */
#include "io/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace tessaly {

// Position and Size are both virtual, so on a file stream this costs seeks. A position past the
// end, which the memory and buffered streams allow, gives 0 rather than a negative count.
int64_t TIEStream::Remaining() {
    const int64_t Pos = Position();
    const int64_t Len = Size();
    return Pos < Len ? Len - Pos : 0;
}

void TIEStream::ReadBuffer(void* Buffer, size_t Count) {
    const size_t Got = Read(Buffer, Count);
    if (Got != Count)
        throw EIEReadError("Stream read error: " + std::to_string(Got) + " of " +
                           std::to_string(Count) + " bytes read");
}

void TIEStream::WriteBuffer(const void* Buffer, size_t Count) {
    const size_t Put = Write(Buffer, Count);
    if (Put != Count)
        throw EIEWriteError("Stream write error: " + std::to_string(Put) + " of " +
                            std::to_string(Count) + " bytes written");
}

uint8_t TIEStream::ReadByte() {
    uint8_t B;
    ReadBuffer(&B, 1);
    return B;
}
uint16_t TIEStream::ReadWordLE() {
    uint8_t B[2];
    ReadBuffer(B, 2);
    // Bytes 0x34 0x12 read here as 0x1234, and as 0x3412 by ReadWordBE.
    return uint16_t(B[0] | (B[1] << 8));
}
uint16_t TIEStream::ReadWordBE() {
    uint8_t B[2];
    ReadBuffer(B, 2);
    return uint16_t((B[0] << 8) | B[1]);
}
uint32_t TIEStream::ReadDWordLE() {
    uint8_t B[4];
    ReadBuffer(B, 4);
    // Each byte is widened to uint32_t before shifting, so B[3] << 24 cannot overflow a signed
    // int.
    return uint32_t(B[0]) | (uint32_t(B[1]) << 8) | (uint32_t(B[2]) << 16) | (uint32_t(B[3]) << 24);
}
uint32_t TIEStream::ReadDWordBE() {
    uint8_t B[4];
    ReadBuffer(B, 4);
    return (uint32_t(B[0]) << 24) | (uint32_t(B[1]) << 16) | (uint32_t(B[2]) << 8) | uint32_t(B[3]);
}
void TIEStream::WriteByte(uint8_t Value) { WriteBuffer(&Value, 1); }
void TIEStream::WriteWordLE(uint16_t Value) {
    const uint8_t B[2] = {uint8_t(Value), uint8_t(Value >> 8)};
    WriteBuffer(B, 2);
}
void TIEStream::WriteWordBE(uint16_t Value) {
    const uint8_t B[2] = {uint8_t(Value >> 8), uint8_t(Value)};
    WriteBuffer(B, 2);
}
void TIEStream::WriteDWordLE(uint32_t Value) {
    const uint8_t B[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16),
                          uint8_t(Value >> 24)};
    WriteBuffer(B, 4);
}
void TIEStream::WriteDWordBE(uint32_t Value) {
    const uint8_t B[4] = {uint8_t(Value >> 24), uint8_t(Value >> 16), uint8_t(Value >> 8),
                          uint8_t(Value)};
    WriteBuffer(B, 4);
}

// With Count 100000 this copies 65536 bytes, then 34464. With a negative Count it copies until
// Source.Read returns 0. A short source ends the loop early and returns what was copied, while a
// failed write throws from WriteBuffer.
int64_t TIEStream::CopyFrom(TIEStream& Source, int64_t Count) {
    std::vector<uint8_t> Buf(65536);
    int64_t Done = 0;
    while (Count < 0 || Done < Count) {
        size_t Want = Buf.size();
        if (Count >= 0) Want = size_t(std::min<int64_t>(int64_t(Want), Count - Done));
        const size_t Got = Source.Read(Buf.data(), Want);
        if (Got == 0) break;
        WriteBuffer(Buf.data(), Got);
        Done += int64_t(Got);
    }
    return Done;
}

// ---- TIEMemoryStream

size_t TIEMemoryStream::Read(void* Buffer, size_t Count) {
    const auto B = Bytes();
    // A position past the end, which Seek allows, reads nothing, as does a zero count.
    if (fPosition >= int64_t(B.size()) || Count == 0) return 0;
    const size_t N = std::min(Count, B.size() - size_t(fPosition));
    std::memcpy(Buffer, B.data() + fPosition, N);
    fPosition += int64_t(N);
    return N;
}

size_t TIEMemoryStream::Write(const void* Buffer, size_t Count) {
    // A read-only view returns 0 here, so WriteBuffer on it throws.
    if (fReadOnly || Count == 0) return 0;
    // A position past the end leaves a gap that resize fills with zeros. At size 10 and position
    // 20, writing 4 bytes grows the data to 24, with bytes 10 to 19 zero.
    const size_t End = size_t(fPosition) + Count;
    if (End > fData.size()) fData.resize(End);
    std::memcpy(fData.data() + fPosition, Buffer, Count);
    fPosition = int64_t(End);
    return Count;
}

int64_t TIEMemoryStream::Seek(int64_t Offset, TIESeekOrigin Origin) {
    int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? fPosition : Size();
    // The first test catches Base + Offset overflowing int64_t before it is computed; the second
    // rejects a negative result.
    if ((Offset > 0 && Base > std::numeric_limits<int64_t>::max() - Offset) || Base + Offset < 0)
        throw EIEStreamError("Stream seek error: position out of range");
    // Positions past the end are allowed (a later write fills the gap with zeros) but bounded,
    // so a hostile offset cannot make a write allocate without limit.
    if (Base + Offset > (int64_t(1) << 40))
        throw EIEStreamError("Stream seek error: position out of range");
    fPosition = Base + Offset;
    return fPosition;
}

// Both the owned bytes and any view are dropped, leaving an empty writable stream.
void TIEMemoryStream::Clear() {
    fData.clear();
    fView = {};
    fReadOnly = false;
    fPosition = 0;
}

// ---- TIEFileStream

TIEFileStream::TIEFileStream(const std::filesystem::path& FileName, TIEFileMode Mode)
    : fFileName(FileName) {
    // The same mode string is passed to fdopen below, where only "rb" reaches it.
    const char* M = Mode == fmOpenRead ? "rb" : Mode == fmCreate ? "w+b" : "r+b";
    if (Mode != fmOpenRead) {
        // Files this program writes (and devices such as /dev/full that tests write to).
        std::error_code Ec;
        // For the modes that open an existing file, a directory is refused by name before fopen is
        // tried.
        if (Mode != fmCreate && std::filesystem::is_directory(FileName, Ec))
            throw EIEFileOpenError("Cannot open file \"" + FileName.string() +
                                   "\": is a directory");
        fFile = std::fopen(FileName.c_str(), M);
        if (!fFile)
            throw EIEFileOpenError(
                std::string(Mode == fmCreate ? "Cannot create file \"" : "Cannot open file \"") +
                FileName.string() + "\": " + std::strerror(errno));
        return;
    }
    // Only regular files are read: opened without blocking, so that a named pipe with no
    // writer cannot hold the program in open(), and refused by what the descriptor is.
    const int Fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0)
        throw EIEFileOpenError("Cannot open file \"" + FileName.string() +
                               "\": " + std::strerror(errno));
    struct stat St {};
    const char* NotRegular = ::fstat(Fd, &St) != 0  ? "cannot be examined"
                             : S_ISDIR(St.st_mode)  ? "is a directory"
                             : S_ISFIFO(St.st_mode) ? "is a named pipe, not a file"
                             : S_ISSOCK(St.st_mode) ? "is a socket, not a file"
                             : S_ISCHR(St.st_mode) || S_ISBLK(St.st_mode)
                                 ? "is a device, not a file"
                             : !S_ISREG(St.st_mode) ? "is not a regular file"
                                                    : nullptr;
    // Once the descriptor is known to be a regular file, O_NONBLOCK is cleared so later reads
    // block normally. fdopen then hands the descriptor to fFile, which owns it from then on.
    if (NotRegular || ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        !(fFile = ::fdopen(Fd, M))) {
        // errno is saved before close, which may overwrite it. The message prefers the file-type
        // reason when there is one.
        const int Error = errno;
        ::close(Fd);
        throw EIEFileOpenError("Cannot open file \"" + FileName.string() +
                               "\": " + (NotRegular ? NotRegular : std::strerror(Error)));
    }
}

TIEFileStream::~TIEFileStream() {
    if (fFile) std::fclose(fFile);
}

void TIEFileStream::Close() {
    if (!fFile) return;
    // errno is zeroed so that a failure which leaves it unset is reported as EIO. An error already
    // recorded by Write takes precedence.
    errno = 0;
    const bool Bad = std::fflush(fFile) != 0 || std::ferror(fFile);
    if (Bad && !fWriteErrno) fWriteErrno = errno ? errno : EIO;
    const bool CloseBad = std::fclose(fFile) != 0;
    if (CloseBad && !fWriteErrno) fWriteErrno = errno ? errno : EIO;
    // fFile is cleared before the throw so the destructor does not close the file a second time.
    fFile = nullptr;
    if (Bad || CloseBad)
        throw EIEWriteError("Stream write error: cannot write \"" + fFileName.string() +
                            "\": " + std::strerror(fWriteErrno));
}

size_t TIEFileStream::Read(void* Buffer, size_t Count) {
    if (!fFile || Count == 0) return 0;
    return std::fread(Buffer, 1, Count, fFile);
}

size_t TIEFileStream::Write(const void* Buffer, size_t Count) {
    if (!fFile || Count == 0) return 0;
    errno = 0;
    const size_t Put = std::fwrite(Buffer, 1, Count, fFile);
    // Only the errno of the first failing write is kept.
    if (Put != Count && !fWriteErrno) fWriteErrno = errno ? errno : EIO;
    return Put;
}

int64_t TIEFileStream::Seek(int64_t Offset, TIESeekOrigin Origin) {
    if (!fFile) throw EIEStreamError("Stream seek error: file closed");
    // Position() arrives here as Seek(0, soCurrent) and is answered by ftello alone, without an
    // fseeko call.
    if (Origin == soCurrent && Offset == 0) return int64_t(ftello(fFile));
    const int W = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
    if (fseeko(fFile, off_t(Offset), W) != 0)
        throw EIEStreamError("Stream seek error: position out of range");
    return int64_t(ftello(fFile));
}

int64_t TIEFileStream::Size() {
    if (!fFile) return 0;
    // This seeks to the end and back to the saved position, so each call costs two seeks.
    const off_t Pos = ftello(fFile);
    fseeko(fFile, 0, SEEK_END);
    const off_t End = ftello(fFile);
    fseeko(fFile, Pos, SEEK_SET);
    return int64_t(End);
}

// ---- TIEBufferedReadStream

TIEBufferedReadStream::TIEBufferedReadStream(TIEStream& Source, size_t BufferSize)
    : fSource(Source), fBuffer(std::max<size_t>(BufferSize, 16)) {
    // The buffer starts empty at the source's current position, and the max in the initialiser
    // keeps it at least 16 bytes.
    fPosition = fSource.Position();
    fBufferStart = fPosition;
}

TIEBufferedReadStream::~TIEBufferedReadStream() {
    // Sync may throw from the source's Seek, and a destructor must not let that escape.
    try {
        Sync();
    } catch (...) {
    }
}

void TIEBufferedReadStream::Sync() { fSource.Seek(fPosition, soBeginning); }

size_t TIEBufferedReadStream::Read(void* Buffer, size_t Count) {
    auto* Out = static_cast<uint8_t*>(Buffer);
    size_t Done = 0;
    while (Done < Count) {
        // Off places fPosition in the buffered window; a negative Off, after a seek back, counts
        // as a miss. Example: with a 65536-byte buffer and nothing buffered at 100, a 4-byte read
        // fills the buffer from 100, then the next pass copies 4 bytes, leaving the source at
        // 65636.
        const int64_t Off = fPosition - fBufferStart;
        if (Off >= 0 && Off < int64_t(fBufferLen)) {
            const size_t N = std::min(Count - Done, fBufferLen - size_t(Off));
            std::memcpy(Out + Done, fBuffer.data() + Off, N);
            Done += N;
            fPosition += int64_t(N);
            continue;
        }
        // The source is moved only when something else moved it (or a seek here did).
        if (fSource.Position() != fPosition) fSource.Seek(fPosition, soBeginning);
        if (Count - Done >= fBuffer.size()) {
            // Nothing buffered at the position and a buffer's worth or more asked for: read
            // straight into the caller's memory rather than copying it through the buffer.
            const size_t Got = fSource.Read(Out + Done, Count - Done);
            Done += Got;
            fPosition += int64_t(Got);
            // The buffer is emptied so its old contents are not taken for the bytes at the new
            // position.
            fBufferStart = fPosition;
            fBufferLen = 0;
            break;
        }
        fBufferStart = fPosition;
        fBufferLen = fSource.Read(fBuffer.data(), fBuffer.size());
        // At the end of the source the loop stops and the short count is returned.
        if (fBufferLen == 0) break;
    }
    return Done;
}

size_t TIEBufferedReadStream::Write(const void*, size_t) { return 0; }

int64_t TIEBufferedReadStream::Seek(int64_t Offset, TIESeekOrigin Origin) {
    // Only the logical position moves. The source is repositioned at the next read that misses the
    // buffer, and positions past the end are allowed and read nothing.
    const int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? fPosition : Size();
    int64_t Pos;
    if (__builtin_add_overflow(Base, Offset, &Pos) || Pos < 0)
        throw EIEStreamError("Stream seek error: position out of range");
    fPosition = Pos;
    return fPosition;
}

// ---- Stream headers

int64_t IEBeginStreamHeader(TIEStream& Stream) {
    // Example: a header placed at 10, with data written up to 122, gets length 122 - 10 - 12 = 100
    // from IEEndStreamHeader.
    const int64_t Pos = Stream.Position();
    const uint8_t Zero[IEStreamHeaderSize] = {};
    Stream.WriteBuffer(Zero, sizeof Zero);
    return Pos;
}

void IEEndStreamHeader(TIEStream& Stream, int64_t HeaderPos, std::string_view Tag) {
    if (Tag.size() != 4)
        throw EIEWriteError("Stream write error: a stream header tag has 4 characters");
    const int64_t End = Stream.Position();
    // Len counts only the bytes after the 12 header bytes, and it must fit in the 32-bit field.
    const int64_t Len = End - HeaderPos - int64_t(IEStreamHeaderSize);
    if (Len < 0 || Len > int64_t(UINT32_MAX))
        throw EIEWriteError("Stream write error: data too long for a stream header");
    // The stream must be seekable and writable at HeaderPos; the final seek returns to the end so
    // that writing can continue after the data.
    Stream.Seek(HeaderPos, soBeginning);
    Stream.WriteBuffer(Tag.data(), 4);
    Stream.WriteDWordLE(0);
    Stream.WriteDWordLE(uint32_t(Len));
    Stream.Seek(End, soBeginning);
}

bool IEReadStreamHeader(TIEStream& Stream, std::string_view Tag, uint32_t& DataLength) {
    DataLength = 0;
    if (Tag.size() != 4) return false;
    const int64_t Start = Stream.Position();
    uint8_t H[IEStreamHeaderSize];
    // The tag is text up to a zero byte: the four characters must be followed by the zero
    // that begins the 32-bit zero field.
    if (Stream.Read(H, sizeof H) == sizeof H && std::memcmp(H, Tag.data(), 4) == 0 && H[4] == 0) {
        DataLength = uint32_t(H[8]) | (uint32_t(H[9]) << 8) | (uint32_t(H[10]) << 16) |
                     (uint32_t(H[11]) << 24);
        return true;
    }
    // When the header is absent or the read is short, the stream rewinds so the caller reads the
    // data from where it began, as if no header were there.
    Stream.Seek(Start, soBeginning);
    DataLength = 0;
    return false;
}

}  // namespace tessaly
