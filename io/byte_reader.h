// TIEByteReader: the one bounded cursor every codec parses its headers and tables through.
//
// A reader holds a position and an end over either a buffer in memory or a window of a
// stream. Reads never throw and never pass the end: a read that does not fit leaves the
// position where it was, returns false (or 0 from the value forms) and makes the reader
// fail for good, so a run of header reads is checked once:
//
//     TIEByteReader R(Stream, Start);        // window from Start to the end of the stream
//     const uint8_t IdLength = R.U8();
//     const uint16_t MapFirst = R.U16LE(), MapLength = R.U16LE();
//     ...
//     if (!R.Ok()) return IEFailShort(Progress, "TGA", R, "header");
//     if (!R.Need(MapBytes))
//         return IEFailShort(Progress, "TGA", R, "colour map of ", MapLength, " entries");
//
// which records "TGA: colour map of 300 entries at offset 18 exceeds the file's 120 bytes".
// Sizes taken from a file are multiplied with IESafeMul/IERowBytes (io/progress.h) before
// they reach Need, Skip or an allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

class TIEByteReader {
  public:
    // A cursor over bytes in memory; the bytes must outlive the reader.
    explicit TIEByteReader(std::span<const uint8_t> Bytes);
    // A cursor over the window [Start, Start + Length) of a stream, clipped to the stream's
    // size (Length < 0: to the end). Positions are relative to Start. Reads seek the stream
    // to where the cursor is, so the stream may be moved between reads.
    explicit TIEByteReader(TIEStream& Stream, int64_t Start = 0, int64_t Length = -1);

    // Position relative to the start of the window, the window's length, and what is left.
    int64_t Position() const { return fPos; }
    int64_t Size() const { return fSize; }
    int64_t Remaining() const { return fSize - fPos; }
    // Absolute offset of the window's start in the stream (0 for a buffer).
    int64_t Base() const { return fBase; }

    // False once any read, seek or skip did not fit.
    bool Ok() const { return fOk; }
    // Where the read that did not fit started (relative to the window), and how many bytes
    // it asked for; -1 before any failure.
    int64_t FailedAt() const { return fFailedAt; }
    int64_t FailedCount() const { return fFailedCount; }

    // True when Count more bytes are there; otherwise records the failure like a short read.
    bool Need(int64_t Count);
    // Moves to Pos in [0, Size]; false (and failed) outside it.
    bool Seek(int64_t Pos);
    // Moves forward by Count bytes; false (and failed) past the end or for Count < 0.
    bool Skip(int64_t Count);

    // Copies Count bytes and moves past them; false (nothing moved) when they are not there.
    bool Read(void* Buffer, int64_t Count);
    // The next Count bytes of a memory reader, without copying (empty span and failed when
    // they are not there, or for a stream reader).
    std::span<const uint8_t> Take(int64_t Count);
    // A reader over the next Count bytes, and this one moved past them. When they are not
    // all there the sub-reader is empty and this one has failed.
    TIEByteReader Sub(int64_t Count);

    // Fixed-size values; 0 when they do not fit (check Ok()).
    uint8_t U8();
    uint16_t U16LE();
    uint16_t U16BE();
    uint32_t U32LE();
    uint32_t U32BE();
    uint64_t U64LE();
    uint64_t U64BE();
    int8_t I8() { return int8_t(U8()); }
    int16_t I16LE() { return int16_t(U16LE()); }
    int16_t I16BE() { return int16_t(U16BE()); }
    int32_t I32LE() { return int32_t(U32LE()); }
    int32_t I32BE() { return int32_t(U32BE()); }
    // Either byte order, chosen at run time (TIFF, EXIF).
    uint16_t U16(bool LittleEndian) { return LittleEndian ? U16LE() : U16BE(); }
    uint32_t U32(bool LittleEndian) { return LittleEndian ? U32LE() : U32BE(); }
    uint64_t U64(bool LittleEndian) { return LittleEndian ? U64LE() : U64BE(); }

  private:
    bool Fail(int64_t Count);
    bool Fetch(void* Buffer, int64_t Count);

    const uint8_t* fData = nullptr;  // memory reader
    TIEStream* fStream = nullptr;    // stream reader
    int64_t fBase = 0;
    int64_t fSize = 0;
    int64_t fPos = 0;
    bool fOk = true;
    int64_t fFailedAt = -1;
    int64_t fFailedCount = 0;
};

// Fails a reader on data that ends too early, with the format's name, what was being read
// and the numbers: IEFailShort(Progress, "TGA", R, "colour map of ", 300, " entries") records
// "TGA: colour map of 300 entries at offset 18 exceeds the file's 120 bytes" (offset and size
// absolute in the stream). Returns false.
template <typename... Args>
bool IEFailShort(TProgressRec& Progress, const char* Format, const TIEByteReader& R,
                 Args&&... What) {
    const int64_t At = R.Base() + (R.FailedAt() >= 0 ? R.FailedAt() : R.Position());
    return IEFail(Progress, Format, ": ", std::forward<Args>(What)..., " at offset ", At,
                  " exceeds the file's ", R.Base() + R.Size(), " bytes");
}

// Runs a content test over the stream from its current position to its end: Test gets a
// cursor over that window and answers whether the bytes hold its format. The stream's position
// is restored afterwards and a stream error counts as "not this format", so a family's IsXxx
// built on it never throws (the contract of TIETestFunction):
//
//     bool IsTGA(TIEStream& Stream) {
//         return IEProbeStream(Stream, [](TIEByteReader& R) { return ReadTGAHeader(R, H); });
//     }
template <typename F>
bool IEProbeStream(TIEStream& Stream, F&& Test) {
    int64_t Start = 0;
    try {
        Start = Stream.Position();
    } catch (...) {
        return false;
    }
    bool Result = false;
    try {
        TIEByteReader R(Stream, Start);
        Result = Test(R);
    } catch (...) {
        Result = false;
    }
    try {
        Stream.Seek(Start, soBeginning);
    } catch (...) {
    }
    return Result;
}

}  // namespace tessaly
