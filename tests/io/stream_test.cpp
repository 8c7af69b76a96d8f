/*
 * Tests for the stream classes: memory streams over owned bytes or a read-only view, file streams,
 * a buffered reader over another stream, and the 12-byte stream header helpers. Each test builds a
 * stream, moves it with SetPosition or Seek, then checks counts, byte order, exceptions and
 * positions. Short reads follow two contracts. Read and ReadExact report a shortfall by their
 * result. ReadBuffer and the typed readers throw EIEReadError instead.
 */
#include "io/stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <numeric>
#include <random>

namespace tessaly {
namespace {

// Byte i holds i modulo 256 because the uint8_t counter wraps, so any byte read back names its
// offset: byte 296 of Ramp(300) is 40, or 0x28.
std::vector<uint8_t> Ramp(size_t N) {
    std::vector<uint8_t> V(N);
    std::iota(V.begin(), V.end(), uint8_t(0));
    return V;
}

TEST(Stream, ShortReadsAreCountedOrRaised) {
    TIEMemoryStream S(Ramp(10));
    uint8_t B[16];
    // Of 10 bytes, 4 remain from position 6, so a 16-byte read returns 4 and the next read at the
    // end returns 0.
    S.SetPosition(6);
    EXPECT_EQ(S.Read(B, 16), 4u);  // counted
    EXPECT_EQ(S.Read(B, 1), 0u);
    S.SetPosition(6);
    // ReadExact answers false for the same shortfall that makes ReadBuffer throw.
    EXPECT_FALSE(S.ReadExact(B, 5));
    S.SetPosition(6);
    EXPECT_THROW(S.ReadBuffer(B, 5), EIEReadError);
    S.SetPosition(8);
    // Little-endian puts byte 9 high, giving 0x0908 and leaving the position at the end, so the
    // next ReadByte throws.
    EXPECT_EQ(S.ReadWordLE(), 0x0908);
    EXPECT_THROW(S.ReadByte(), EIEReadError);
    // A negative absolute position is a stream error, not a read error.
    EXPECT_THROW(S.Seek(-1, soBeginning), EIEStreamError);
}

TEST(Stream, EndianHelpersAndGrowingWrites) {
    TIEMemoryStream S;
    S.WriteDWordBE(0x01020304);
    S.WriteDWordLE(0x01020304);
    S.WriteWordBE(0xA1B2);
    S.Seek(20, soBeginning);  // past the end: the gap is filled with zeros by the next write
    S.WriteByte(7);
    // The writes fill offsets 0 to 9, so offsets 10 to 19 are the ten zeros and the 7 lands at
    // offset 20, 21 bytes in all.
    const std::vector<uint8_t> Want = {1, 2, 3, 4, 4, 3, 2, 1, 0xA1, 0xB2, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0,    7};
    EXPECT_EQ(std::vector<uint8_t>(S.Bytes().begin(), S.Bytes().end()), Want);
    S.SetPosition(0);
    EXPECT_EQ(S.ReadDWordBE(), 0x01020304u);
    EXPECT_EQ(S.ReadDWordLE(), 0x01020304u);
    EXPECT_EQ(S.ReadWordBE(), 0xA1B2);
}

TEST(Stream, ReadOnlyViewRefusesWrites) {
    const auto Data = Ramp(4);
    // Built from a span, the stream only views Data: Write returns 0 and WriteBuffer throws, and
    // the position stays at 0 for the read that follows.
    TIEMemoryStream S{std::span<const uint8_t>(Data)};
    EXPECT_EQ(S.Write("x", 1), 0u);
    EXPECT_THROW(S.WriteBuffer("x", 1), EIEWriteError);
    EXPECT_EQ(S.ReadDWordBE(), 0x00010203u);
}

TEST(Stream, FileStreamsReportMissingFilesAndWriteErrors) {
    EXPECT_THROW(TIEFileStream("/nonexistent/dir/x.bmp", fmOpenRead), EIEFileOpenError);
    EXPECT_THROW(TIEFileStream("/nonexistent/dir/x.bmp", fmCreate), EIEFileOpenError);
    // A directory opened as a file is refused like a path that does not exist.
    EXPECT_THROW(TIEFileStream("/tmp", fmOpenRead), EIEFileOpenError);
    // A named pipe without a writer is refused at once instead of waiting in open().
    const auto Pipe = std::filesystem::temp_directory_path() / "tessaly_stream_test.fifo";
    // The pipe is removed first so mkfifo does not meet an existing file.
    std::filesystem::remove(Pipe);
    ASSERT_EQ(mkfifo(Pipe.c_str(), 0600), 0);
    try {
        TIEFileStream P(Pipe, fmOpenRead);
        ADD_FAILURE() << "a named pipe was opened";
    } catch (const EIEFileOpenError& E) {
        EXPECT_NE(std::string(E.what()).find("named pipe"), std::string::npos) << E.what();
    }
    std::filesystem::remove(Pipe);
    // On Linux, /dev/full opens but fails every write for lack of space; the check is skipped
    // where the device is absent.
    if (std::filesystem::exists("/dev/full")) {
        // Buffered writes to a full device fail at the latest when the file is closed.
        TIEFileStream Full("/dev/full", fmOpenReadWrite);
        std::vector<uint8_t> Big(1 << 20);
        EXPECT_THROW(
            {
                Full.WriteBuffer(Big.data(), Big.size());
                Full.Close();
            },
            EIEWriteError);
    }
    const auto Path = std::filesystem::temp_directory_path() / "tessaly_stream_test.bin";
    {
        TIEFileStream W(Path, fmCreate);
        W.WriteBuffer(Ramp(300));
        W.Close();
    }
    TIEFileStream R(Path, fmOpenRead);
    EXPECT_EQ(R.Size(), 300);
    // Seeking back 4 from the end of 300 bytes lands on 296; 296 - 256 = 40 = 0x28, so the four
    // bytes are 0x28 to 0x2B.
    R.Seek(-4, soEnd);
    EXPECT_EQ(R.ReadDWordBE(), 0x28292A2Bu);  // bytes 296..299
    std::filesystem::remove(Path);
}

TEST(Stream, BufferedReaderMatchesItsSourceUnderRandomSeeks) {
    const auto Data = Ramp(5000);
    TIEMemoryStream Src{std::span<const uint8_t>(Data)};
    TIEBufferedReadStream Buf(Src, 64);
    // A fixed seed gives the same positions and lengths on every run.
    std::mt19937 Rng(1);
    for (int i = 0; i < 300; ++i) {
        // Positions go up to 5099, so some start past the 5000 bytes and must read nothing.
        const int64_t Pos = Rng() % 5100;
        const size_t N = Rng() % 200;
        Buf.SetPosition(Pos);
        std::vector<uint8_t> Got(N);
        const size_t Read = Buf.Read(Got.data(), N);
        // For example, Pos 4950 with N 120 can read only 50 bytes. N may also be 0.
        const size_t Want = Pos >= 5000 ? 0 : std::min<size_t>(N, 5000 - size_t(Pos));
        ASSERT_EQ(Read, Want) << Pos << " " << N;
        for (size_t k = 0; k < Read; ++k) ASSERT_EQ(Got[k], Data[size_t(Pos) + k]);
        EXPECT_EQ(Buf.Position(), Pos + int64_t(Read));
    }
    // INT64_MAX added to the size overflows int64_t, and both the buffered reader and the memory
    // stream must throw rather than wrap.
    EXPECT_THROW(Buf.Seek(INT64_MAX, soEnd), EIEStreamError);  // hostile offsets
    EXPECT_THROW(Src.Seek(INT64_MAX, soEnd), EIEStreamError);
    Buf.SetPosition(123);
    // After Sync the source stands at the buffered reader's position, 123.
    Buf.Sync();
    EXPECT_EQ(Src.Position(), 123);
}

TEST(Stream, StreamHeaderCarriesTagAndLength) {
    TIEMemoryStream S;
    S.WriteBuffer("xy", 2);  // headers may start anywhere
    // The header is 12 bytes: a 4-byte tag, 4 zero bytes, then the payload length as little-endian
    // 32 bits. H is where it starts, here 2, so the header can be filled in once the payload is
    // written.
    const int64_t H = IEBeginStreamHeader(S);
    S.WriteBuffer(Ramp(5));
    IEEndStreamHeader(S, H, "JFIF");
    EXPECT_EQ(S.Position(), 2 + 12 + 5);
    const std::vector<uint8_t> Head(S.Bytes().begin() + 2, S.Bytes().begin() + 14);
    EXPECT_EQ(Head, (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 0, 0, 0, 5, 0, 0, 0}));

    uint32_t Len = 99;
    S.SetPosition(2);
    // A wrong tag rewinds to where the header began, so another tag can be tried.
    EXPECT_FALSE(IEReadStreamHeader(S, "TIFF", Len));  // other tag: rewound
    EXPECT_EQ(S.Position(), 2);
    EXPECT_TRUE(IEReadStreamHeader(S, "JFIF", Len));
    EXPECT_EQ(Len, 5u);
    EXPECT_EQ(S.Position(), 14);
    // Fewer than 12 bytes: no header, position kept.
    TIEMemoryStream Short(std::vector<uint8_t>{'J', 'F', 'I', 'F', 0});
    EXPECT_FALSE(IEReadStreamHeader(Short, "JFIF", Len));
    EXPECT_EQ(Short.Position(), 0);
}

}  // namespace
}  // namespace tessaly
