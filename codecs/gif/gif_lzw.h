// The LZW coder and decoder of GIF image data.
//
// Both work on the code stream alone: the bytes of the data sub-blocks joined together,
// without the minimum code size byte in front and without the sub-block lengths. The GIF
// writer and reader add and remove that framing, so that a coder installed per picture
// (TIOParams::GIF_LZWCompFunc, GIF_LZWDecompFunc) sees the same data as the built-in one.
// Indices are one byte per pixel in file row order (interlaced pictures in pass order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaly {

// Codes Input (each index below 2^InitCodeSize) with a minimum code size of InitCodeSize
// (2 to 8) and appends the code bytes to Output: a clear code first, codes of 3 to 12 bits
// least significant bit first, a clear code whenever the next free code would be 4096, and
// the end code, the last byte padded with zero bits. The string table is a 5003-slot hash
// with double hashing, so equal input gives equal bytes on every run.
void GIFLZWCompress(std::span<const uint8_t> Input, int InitCodeSize, std::vector<uint8_t>& Output);

// Decodes the code stream Input of minimum code size InitCodeSize (2 to 11; plain codes
// above 255 come out as 255) and appends at
// most MaxOutput indices to Output; indices past MaxOutput are dropped. A clear code resets
// the table, a full table stays in use until the next clear (deferred clear), and a code
// equal to the next free code repeats the previous string plus its first index. Returns
// true at the end code or when the codes run out; false for a code size outside 2 to 11, a
// code above the next free code, or an end code right after a clear with data still
// following. On false, Output keeps the indices decoded before the bad code.
bool GIFLZWDecompress(std::span<const uint8_t> Input, int InitCodeSize,
                      std::vector<uint8_t>& Output, size_t MaxOutput);

}  // namespace tessaly
