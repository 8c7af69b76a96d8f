// PackBits run-length coding of byte rows (TIFF compression 32773; also the row coding of
// PSD channel data). Both directions work on plain byte spans, independent of any stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaly {

// Appends the PackBits codes of one row to Out and returns the number of bytes appended.
// Runs of 4 or more equal bytes (at most 128) become a repeat code: the byte 1 - run, then
// the repeated byte. Everything else is gathered into literals of at most 128 bytes, each
// written as the byte count - 1 followed by the bytes; so a run of 3 stays in a literal.
size_t PackBitsEncodeRow(std::span<const uint8_t> Row, std::vector<uint8_t>& Out);

struct TPackBitsDecoded {
    size_t Consumed = 0;  // source bytes used, including the code that filled the destination
    size_t Written = 0;   // destination bytes filled
};

// Decodes codes from Source into Dest until Dest is full or Source is used up. A header byte
// 0..127 copies the next n + 1 bytes, -127..-1 repeats the next byte 1 - n times, -128 is a
// no-op. A code that reaches past the end of Dest is cut there (its whole length in Source
// still counts as consumed); a literal cut short by the end of Source copies the bytes that
// are there, and a repeat code without its byte writes nothing. Never reads or writes outside
// the two spans.
TPackBitsDecoded PackBitsDecode(std::span<const uint8_t> Source, std::span<uint8_t> Dest);

}  // namespace tessaly
