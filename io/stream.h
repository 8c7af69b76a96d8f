// TIEStream: the byte streams every codec reads from and writes to.
//
// Two ways to read: Read() returns how many bytes it got (short at the end of the stream),
// ReadBuffer() throws EIEReadError when fewer than Count bytes are available. Codecs that
// must not raise use ReadExact(), which returns false on a short read (the position is then
// at the end of the stream). Writes are all-or-nothing: Write() returns the count written,
// WriteBuffer() throws EIEWriteError when not everything could be written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "io/exception.h"

namespace tessaly {

enum TIESeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TIEStream {
  public:
    virtual ~TIEStream() = default;

    // Reads up to Count bytes; returns the number read (0 at the end).
    virtual size_t Read(void* Buffer, size_t Count) = 0;
    // Writes Count bytes; returns the number written (less than Count only on failure).
    virtual size_t Write(const void* Buffer, size_t Count) = 0;
    // Moves the position; returns the new position. Throws EIEStreamError when the result
    // would be negative or the stream cannot seek.
    virtual int64_t Seek(int64_t Offset, TIESeekOrigin Origin) = 0;
    // Total size in bytes.
    virtual int64_t Size() = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t Value) { Seek(Value, soBeginning); }
    // Bytes from the position to the end (0 when the position is past the end).
    int64_t Remaining();

    // Reads exactly Count bytes or throws EIEReadError.
    void ReadBuffer(void* Buffer, size_t Count);
    // Reads exactly Count bytes; false on a short read.
    bool ReadExact(void* Buffer, size_t Count) { return Read(Buffer, Count) == Count; }
    // Writes exactly Count bytes or throws EIEWriteError.
    void WriteBuffer(const void* Buffer, size_t Count);
    void WriteBuffer(std::span<const uint8_t> Data) { WriteBuffer(Data.data(), Data.size()); }

    // Little- and big-endian helpers; they throw EIEReadError at the end of the stream.
    uint8_t ReadByte();
    uint16_t ReadWordLE();
    uint16_t ReadWordBE();
    uint32_t ReadDWordLE();
    uint32_t ReadDWordBE();
    void WriteByte(uint8_t Value);
    void WriteWordLE(uint16_t Value);
    void WriteWordBE(uint16_t Value);
    void WriteDWordLE(uint32_t Value);
    void WriteDWordBE(uint32_t Value);

    // Copies Count bytes (all the rest when Count < 0) from Source; returns the count copied.
    int64_t CopyFrom(TIEStream& Source, int64_t Count);
};

// A growable stream in memory. Writing past the end extends it; a read-only view over
// outside bytes is made with the span constructor (writes then fail).
class TIEMemoryStream final : public TIEStream {
  public:
    TIEMemoryStream() = default;
    explicit TIEMemoryStream(std::vector<uint8_t> Data) : fData(std::move(Data)) {}
    // Read-only view; the bytes must outlive the stream.
    explicit TIEMemoryStream(std::span<const uint8_t> View) : fView(View), fReadOnly(true) {}

    size_t Read(void* Buffer, size_t Count) override;
    size_t Write(const void* Buffer, size_t Count) override;
    int64_t Seek(int64_t Offset, TIESeekOrigin Origin) override;
    int64_t Size() override { return int64_t(Bytes().size()); }

    std::span<const uint8_t> Bytes() const { return fReadOnly ? fView : std::span(fData); }
    std::vector<uint8_t>& Data() { return fData; }
    void Clear();

  private:
    std::vector<uint8_t> fData;
    std::span<const uint8_t> fView;
    bool fReadOnly = false;
    int64_t fPosition = 0;
};

enum TIEFileMode : uint8_t {
    fmOpenRead = 0,       // existing file, read only
    fmCreate = 1,         // create or truncate, read and write
    fmOpenReadWrite = 2,  // existing file, read and write
};

// A stream on a file. The constructor throws EIEFileOpenError when the file cannot be
// opened or created; the message carries the name and the system's reason.
class TIEFileStream final : public TIEStream {
  public:
    TIEFileStream(const std::filesystem::path& FileName, TIEFileMode Mode);
    ~TIEFileStream() override;
    TIEFileStream(const TIEFileStream&) = delete;
    TIEFileStream& operator=(const TIEFileStream&) = delete;

    size_t Read(void* Buffer, size_t Count) override;
    size_t Write(const void* Buffer, size_t Count) override;
    int64_t Seek(int64_t Offset, TIESeekOrigin Origin) override;
    int64_t Size() override;

    // Flushes and closes; throws EIEWriteError when buffered data could not be written.
    void Close();
    const std::filesystem::path& FileName() const { return fFileName; }
    // The system's error number of the first write (or flush on Close) that failed, 0 while
    // none did: what a caller tells the user whatever a codec made of the failure.
    int WriteErrno() const { return fWriteErrno; }

  private:
    std::filesystem::path fFileName;
    std::FILE* fFile = nullptr;
    int fWriteErrno = 0;
};

// Reads another stream through a buffer (file loads of the formats whose descriptors ask for
// it use 65,536 bytes). A read of a buffer's size or more that finds nothing buffered goes
// straight into the caller's memory. The position of the underlying stream runs ahead of this
// one; Sync() moves it back to the logical position. Writing is not supported.
class TIEBufferedReadStream final : public TIEStream {
  public:
    explicit TIEBufferedReadStream(TIEStream& Source, size_t BufferSize = 65536);
    ~TIEBufferedReadStream() override;

    size_t Read(void* Buffer, size_t Count) override;
    size_t Write(const void* Buffer, size_t Count) override;
    int64_t Seek(int64_t Offset, TIESeekOrigin Origin) override;
    int64_t Size() override { return fSource.Size(); }
    void Sync();

  private:
    TIEStream& fSource;
    std::vector<uint8_t> fBuffer;
    int64_t fBufferStart = 0;  // source position of fBuffer[0]
    size_t fBufferLen = 0;
    int64_t fPosition = 0;
};

// The 12-byte stream header that stream saves write in front of JPEG, PCX and TIFF data
// when StreamHeaders is on: a four-character tag padded with a zero ("JFIF", "PCX2",
// "TIFF"), a 32-bit zero and the 32-bit little-endian length of the data that follows.
constexpr size_t IEStreamHeaderSize = 12;

// Writes 12 placeholder bytes and returns the header's position.
int64_t IEBeginStreamHeader(TIEStream& Stream);
// Goes back to HeaderPos, writes the header with the length of the data written since
// (up to the current position), and returns to the end of the data.
void IEEndStreamHeader(TIEStream& Stream, int64_t HeaderPos, std::string_view Tag);
// Reads 12 bytes; when they are a header with Tag, leaves the stream after them and returns
// true with the data length in DataLength. Otherwise rewinds to where it started.
bool IEReadStreamHeader(TIEStream& Stream, std::string_view Tag, uint32_t& DataLength);

}  // namespace tessaly
