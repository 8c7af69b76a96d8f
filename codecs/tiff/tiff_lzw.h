// LZW decoding of TIFF strips and tiles (compression 5).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaly {

// Decodes the code stream of one strip into Output (replaced), stopping after MaxOutput
// bytes, at the end-of-information code, at a code beyond the next free one, or where the
// data ends; what was decoded until then is kept. Codes are read most significant bit first
// and the code width grows one code before the GIF rule; a stream that starts with the old
// bit order (first byte 0, low bit of the second byte set) is read least significant bit first
// with the GIF rule, as early writers made it. The first code of a stream, with or without a
// clear code before it, adds no table entry. Returns false for a corrupt stream: a code at or
// above 256 right after a clear code or at the start. Never reads outside Input.
//
// Every table entry's string is a stretch of the output already written, so a code is copied
// from there in one go; Output's room is reused when it already has MaxOutput bytes (a strip
// decoded into the buffer of the one before), so a page's strips are not zeroed one by one.
bool TIFFLZWDecompress(std::span<const uint8_t> Input, std::vector<uint8_t>& Output,
                       size_t MaxOutput);

// The same decoding, step by step: a table of prefix codes walked back from each code's last
// byte. The reference the fast decoder is held against, and what reads the old bit order.
bool TIFFLZWDecompressPlain(std::span<const uint8_t> Input, std::vector<uint8_t>& Output,
                            size_t MaxOutput);

}  // namespace tessaly
