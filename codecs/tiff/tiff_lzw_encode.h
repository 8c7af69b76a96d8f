// The LZW coder of TIFF strip data (compression 5), also used for the LZWDecode streams of
// the PDF writer. Works on plain byte spans, independent of any stream or file structure.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessaly {

// Appends one complete LZW code stream for Strip to Output: a clear code, the codes of the
// data, the end-of-information code, and zero bits up to the next byte. Codes are packed most
// significant bit first. Code 256 clears and 257 ends; new strings get codes from 258 on, and
// codes start 9 bits wide and grow one code earlier than in GIF (the next code is 10 bits
// wide once code 511 is about to be assigned, and so on up to 12 bits), so that readers with
// PDF's default early change read the same codes. When a string would need code 4094 a clear
// code is written instead (still at 12 bits) and coding goes on with a fresh table at 9 bits.
// Rows of one strip are passed together: each call starts a new code stream. Empty input gives
// just the clear and end-of-information codes.
void TIFFLZWCompress(std::span<const uint8_t> Strip, std::vector<uint8_t>& Output);

}  // namespace tessaly
