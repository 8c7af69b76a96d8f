// Decoding of CCITT bilevel data in TIFF strips: modified Huffman (compression 2), group 3
// one- and two-dimensional (compression 3) and group 4 (compression 4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessaly {

enum class TCCITTScheme : uint8_t { ModifiedHuffman, Group3, Group4 };

// Decodes up to Rows rows of Width pixels from the bits of one strip (most significant bit
// first) into Out, RowBytes bytes per row, black pixels as 1 bits and white as 0, the layout
// of uncompressed TIFF data with WhiteIsZero. Modified Huffman rows start on a byte boundary;
// group 3 rows may be preceded by an end-of-line code with fill bits, and with bit 0 of
// T4Options set a tag bit chooses one- or two-dimensional coding for each row; group 4 rows
// are two-dimensional against the row above (white for the first row of the strip). Runs
// past the end of the row and reference positions beyond it are clamped; every code read
// consumes bits, so decoding always ends. Rows not reached (the data ends, or a code is
// invalid and no later end-of-line lets group 3 data resume) stay white.
struct TCCITTDecodeResult {
    int Rows = 0;          // rows decoded, broken ones included
    int BrokenRows = 0;    // rows that broke off at an invalid code or the end of the data
    int FirstBroken = -1;  // the first of them (-1: none)
    // The page ended (group 3's return to control) before Rows.
    bool PageEnded = false;
};
TCCITTDecodeResult CCITTDecode(std::span<const uint8_t> Data, int Width, int Rows, size_t RowBytes,
                               TCCITTScheme Scheme, int64_t T4Options, uint8_t* Out);

}  // namespace tessaly
