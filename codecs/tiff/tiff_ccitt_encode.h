// Encoding of bilevel rows with the CCITT codes: modified Huffman (TIFF compression 2), group 3
// one- and two-dimensional (compression 3) and group 4 (compression 4; also the CCITTFaxDecode
// data of the PDF and PostScript writers). Works on plain byte rows and appends to a byte
// vector, independent of any stream or file structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/tiff/tiff_ccitt.h"

namespace tessaly {

// T4Options bits (TIFF tag 292) that the encoder honours.
constexpr int64_t kT4TwoDimensional = 1;  // group 3 two-dimensional coding
constexpr int64_t kT4FillBits = 4;        // zero bits before each EOL so that it ends a byte

struct TCCITTEncodeOptions {
    TCCITTScheme Scheme = TCCITTScheme::Group4;
    // Group 3 only: kT4TwoDimensional and kT4FillBits; other bits are ignored.
    int64_t T4Options = 0;
    // FillOrder 2: the bits of every output byte are reversed (least significant bit first).
    bool ReverseBits = false;
    // The rows' 1 bits are white (the picture container's bilevel layout); otherwise 1 is
    // black and 0 white, the layout the decoder produces.
    bool InvertInput = false;
};

// Codes the rows of one strip, one row per AddRow call, and appends the bytes to Out as they
// are complete; the caller may take the bytes out of Out (and clear it) between calls.
//
// - Modified Huffman: every row coded one-dimensionally and padded with 0 bits to a byte.
// - Group 3 one-dimensional: every row is an EOL followed by the row's runs, back to back.
// - Group 3 two-dimensional: every row is an EOL and a tag bit, then the row coded
//   one-dimensionally (tag 1, the first row of the strip) or two-dimensionally against the
//   row above (tag 0, every further row); one EOL ends the strip.
// - Group 4: every row two-dimensional against the row above (white above the first row);
//   the strip ends with two EOLs (end of facsimile block).
// Finish completes the strip and pads its last byte with 0 bits; it must be called once,
// after the last row. A new strip needs a new encoder.
//
// Runs alternate between white and black starting with white, so a row that starts black
// starts with a white run of 0. Runs of 64 or more take make-up codes (2560 while longer)
// and a terminating code.
class TCCITTEncoder {
  public:
    // Width: pixels per row, at least 1 (a smaller width is taken as 1).
    TCCITTEncoder(int Width, const TCCITTEncodeOptions& Options, std::vector<uint8_t>& Out);

    // Row: at least (Width + 7) / 8 bytes, pixels most significant bit first; bits beyond
    // Width are ignored. A shorter row counts as white where it ends.
    void AddRow(std::span<const uint8_t> Row);
    void Finish();

    size_t RowBytes() const { return fRowBytes; }

  private:
    void PutBits(uint32_t Code, int Bits);
    void PutRun(int Run, bool Black);
    void PutEOL();
    void PadToByte();
    void FindChanges(std::span<const uint8_t> Row);
    void Code1D();
    void Code2D();

    int fWidth;
    size_t fRowBytes;
    TCCITTEncodeOptions fOptions;
    std::vector<uint8_t>& fOut;
    uint32_t fAccum = 0;  // bits not yet written, the last fBits of them
    int fBits = 0;
    bool fFirstRow = true;
    bool fFinished = false;
    std::vector<uint8_t> fRow;  // the row being coded, 1 = black
    // Positions where the colour changes, the first one turning white to black, followed by
    // sentinels equal to the width.
    std::vector<int> fCur, fRef;
};

// Codes Rows rows (RowStride bytes apart in Pixels) as one strip and appends the bytes to Out.
// Returns false, appending nothing, when Width or Rows is below 1, RowStride is shorter than a
// row, or Pixels holds fewer than Rows rows.
bool CCITTEncode(std::span<const uint8_t> Pixels, size_t RowStride, int Width, int Rows,
                 const TCCITTEncodeOptions& Options, std::vector<uint8_t>& Out);

}  // namespace tessaly
