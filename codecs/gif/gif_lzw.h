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

// Decodes the code stream Input of minimum code size InitCodeSize a piece at a time, so that
// a reader can take the indices a row at a time without holding the whole picture: each Read
// gives the indices that follow those of the Read before. The rules are those of
// GIFLZWDecompress. Input must outlive the decoder.
class TGIFLZWDecoder {
  public:
    TGIFLZWDecoder(std::span<const uint8_t> Input, int InitCodeSize);

    // Writes up to Count indices to Out and returns how many. Fewer than Count only once the
    // codes are done: at the end code or the end of the input (Bad() false), or at a bad code
    // (Bad() true); every later Read then gives none.
    size_t Read(uint8_t* Out, size_t Count);
    bool Bad() const { return fBad; }

  private:
    // Decodes the next code into fString (its indices from fStringPos on); false when the
    // codes are done.
    bool NextString();

    static constexpr int kMaxCodes = 4096;
    std::span<const uint8_t> fInput;
    int fInitCodeSize;
    int fClearCode, fEndCode;
    bool fDone = false, fBad = false;
    // The string of code k is the string of Prefix[k] followed by Suffix[k]; First[k] is its
    // first index and Length[k] its length.
    uint16_t fPrefix[kMaxCodes] = {};
    uint8_t fSuffix[kMaxCodes] = {}, fFirst[kMaxCodes] = {};
    uint16_t fLength[kMaxCodes] = {};
    // The indices of the last code decoded, fStringPos to fStringEnd not yet given out.
    uint8_t fString[kMaxCodes] = {};
    size_t fStringPos = 0, fStringEnd = 0;
    int fNextFree = 0, fWidth = 0;
    int fPrevious = -1;  // none: the next code starts a new table
    bool fJustCleared = false;
    uint32_t fAccum = 0;
    int fAccumBits = 0;
    size_t fPos = 0;
};

// Decodes the code stream Input of minimum code size InitCodeSize (2 to 11; plain codes
// above 255 come out as 255) and appends at
// most MaxOutput indices to Output; indices past MaxOutput are dropped. A clear code resets
// the table, a full table stays in use until the next clear (deferred clear), and a code
// equal to the next free code repeats the previous string plus its first index. Returns
// true at the end code, when the codes run out, or once MaxOutput indices are out; false for
// a code size outside 2 to 11, a code above the next free code, or an end code right after a
// clear with data still following. On false, Output keeps the indices decoded before the bad
// code.
bool GIFLZWDecompress(std::span<const uint8_t> Input, int InitCodeSize,
                      std::vector<uint8_t>& Output, size_t MaxOutput);

}  // namespace tessaly
