// The horizontal predictor of TIFF (Predictor 2) on the writing side; the reading side is
// TIFFUndoHorizontalPredictor in tiff_decode.h.
#pragma once

#include <cstdint>
#include <span>

namespace tessaly {

// Replaces every sample of Row after the first pixel by its difference to the same sample of
// the pixel on its left (modulo 2^BitsPerSample), working from right to left so that each
// difference is taken to the neighbour's own value. Row holds Width pixels of Samples
// interleaved samples of 8 or 16 bits (16-bit samples in the byte order LittleEndian says).
// Returns false, leaving Row unchanged, for other sample widths or a row shorter than
// Width × Samples samples.
bool TIFFApplyHorizontalPredictor(std::span<uint8_t> Row, int Width, int Samples, int BitsPerSample,
                                  bool LittleEndian);

}  // namespace tessaly
