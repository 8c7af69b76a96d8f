/*
 * A bounded read cursor over either a memory buffer (fData set) or a stream window (fStream set,
 * positions offset by fBase). Every read first checks the count against the window with Need.
 * Fetch then copies from memory, or seeks the stream and reads. Any shortfall goes through Fail,
 * which keeps the first failure's position and count and leaves the reader failed for good.
 */
#include "io/byte_reader.h"

#include <algorithm>
#include <cstring>

namespace tessaly {

TIEByteReader::TIEByteReader(std::span<const uint8_t> Bytes)
    : fData(Bytes.data()), fSize(int64_t(Bytes.size())) {}

// A negative Start counts as 0. A window past the stream's end is empty. For a 120-byte stream,
// Start 18 and Length 300 give fSize 102.
TIEByteReader::TIEByteReader(TIEStream& Stream, int64_t Start, int64_t Length)
    : fStream(&Stream), fBase(std::max<int64_t>(Start, 0)) {
    const int64_t Total = Stream.Size();
    const int64_t Avail = Total > fBase ? Total - fBase : 0;
    fSize = Length < 0 ? Avail : std::min(Length, Avail);
}

bool TIEByteReader::Fail(int64_t Count) {
    // Only the first failure is recorded, so error messages point at where the parse first ran
    // short.
    if (fOk) {
        fFailedAt = fPos;
        fFailedCount = Count;
    }
    fOk = false;
    return false;
}

bool TIEByteReader::Need(int64_t Count) {
    // Written as Count > fSize - fPos rather than fPos + Count > fSize, so a huge Count from a
    // file cannot overflow.
    if (Count < 0 || Count > fSize - fPos) return Fail(Count);
    return true;
}

bool TIEByteReader::Seek(int64_t Pos) {
    if (Pos < 0 || Pos > fSize) return Fail(Pos - fPos);
    fPos = Pos;
    return true;
}

bool TIEByteReader::Skip(int64_t Count) {
    if (!Need(Count)) return false;
    fPos += Count;
    return true;
}

bool TIEByteReader::Fetch(void* Buffer, int64_t Count) {
    if (!Need(Count)) return false;
    // A zero-length read succeeds without touching the stream.
    if (Count == 0) return true;
    if (fData) {
        std::memcpy(Buffer, fData + fPos, size_t(Count));
    } else {
        // The stream is seeked on every read, so other code may move it between reads.
        fStream->Seek(fBase + fPos, soBeginning);
        // A stream read that comes back short fails the reader and leaves fPos unchanged.
        if (!fStream->ReadExact(Buffer, size_t(Count))) return Fail(Count);
    }
    fPos += Count;
    return true;
}

bool TIEByteReader::Read(void* Buffer, int64_t Count) { return Fetch(Buffer, Count); }

std::span<const uint8_t> TIEByteReader::Take(int64_t Count) {
    // A stream reader has no bytes to point into, so Take always fails on it.
    if (!fData) {
        Fail(Count);
        return {};
    }
    if (!Need(Count)) return {};
    std::span<const uint8_t> Out(fData + fPos, size_t(Count));
    fPos += Count;
    return Out;
}

TIEByteReader TIEByteReader::Sub(int64_t Count) {
    TIEByteReader R = *this;
    R.fSize = 0;
    R.fPos = 0;
    if (!Need(Count)) {
        R.fOk = false;
        return R;
    }
    // The sub-reader's base stays absolute in the stream, so IEFailShort reports stream offsets
    // for failures inside it.
    R.fBase = fBase + fPos;
    if (fData) R.fData = fData + fPos;
    R.fSize = Count;
    R.fOk = true;
    R.fFailedAt = -1;
    R.fFailedCount = 0;
    fPos += Count;
    return R;
}

uint8_t TIEByteReader::U8() {
    // B starts at 0, so a failed read yields 0.
    uint8_t B = 0;
    Fetch(&B, 1);
    return B;
}

uint16_t TIEByteReader::U16LE() {
    uint8_t B[2] = {};
    if (!Fetch(B, 2)) return 0;
    return uint16_t(B[0] | (B[1] << 8));
}

uint16_t TIEByteReader::U16BE() {
    uint8_t B[2] = {};
    if (!Fetch(B, 2)) return 0;
    return uint16_t((B[0] << 8) | B[1]);
}

uint32_t TIEByteReader::U32LE() {
    uint8_t B[4] = {};
    if (!Fetch(B, 4)) return 0;
    return uint32_t(B[0]) | (uint32_t(B[1]) << 8) | (uint32_t(B[2]) << 16) | (uint32_t(B[3]) << 24);
}

uint32_t TIEByteReader::U32BE() {
    uint8_t B[4] = {};
    if (!Fetch(B, 4)) return 0;
    return (uint32_t(B[0]) << 24) | (uint32_t(B[1]) << 16) | (uint32_t(B[2]) << 8) | uint32_t(B[3]);
}

uint64_t TIEByteReader::U64LE() {
    uint8_t B[8] = {};
    if (!Fetch(B, 8)) return 0;
    uint64_t V = 0;
    // Bytes are folded from the last to the first, so B[0] lands lowest.
    for (int i = 7; i >= 0; --i) V = (V << 8) | B[i];
    return V;
}

uint64_t TIEByteReader::U64BE() {
    uint8_t B[8] = {};
    if (!Fetch(B, 8)) return 0;
    uint64_t V = 0;
    for (int i = 0; i < 8; ++i) V = (V << 8) | B[i];
    return V;
}

}  // namespace tessaly
