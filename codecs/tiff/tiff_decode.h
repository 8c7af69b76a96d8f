// The byte-level steps of reading TIFF strips that are not a code of their own: Deflate on
// zlib, the horizontal predictor, and the bit reversal of FillOrder 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaly {

enum class TInflateResult {
    Done,       // the stream ended or the output is full
    Truncated,  // the data ended first, or was damaged; what was decoded is kept
    Failed,     // zlib could not start (no output)
};

// Inflates a zlib stream (Deflate compressions 8 and 32946) into Output (replaced), never
// beyond MaxOutput bytes: the buffer is sized from the strip's expected bytes, so a
// compression bomb stops there.
TInflateResult TIFFInflate(std::span<const uint8_t> Input, std::vector<uint8_t>& Output,
                           size_t MaxOutput);

// Undoes the horizontal predictor on Rows rows of RowBytes bytes each, holding Width pixels of
// Samples samples of BitsPerSample bits (8, 16, 32 or 64; others are left as they are).
// Wider samples are in the file's byte order. Returns false for a sample width it does not
// handle.
bool TIFFUndoHorizontalPredictor(uint8_t* Data, size_t RowBytes, size_t Rows, int Width,
                                 int Samples, int BitsPerSample, bool LittleEndian);

// Undoes the floating-point predictor (Predictor 3) on rows of 16-, 32- or 64-bit floats.
bool TIFFUndoFloatPredictor(uint8_t* Data, size_t RowBytes, size_t Rows, int Width, int Samples,
                            int BitsPerSample, bool LittleEndian);

// Reverses the bit order of every byte (FillOrder 2 to FillOrder 1).
void TIFFReverseBits(std::span<uint8_t> Data);

}  // namespace tessaly
