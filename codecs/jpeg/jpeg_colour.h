// YCbCr samples of a JPEG made into BGR pixels exactly as the JPEG library makes them: its
// fixed-point arithmetic (16 fraction bits, each term rounded as it rounds it), so that rows
// the reader takes from the library as component planes and converts elsewhere (on the thread
// that resamples them) are byte for byte the rows the library would have given.
#pragma once

#include <cstdint>

namespace tessaly {

// Width pixels from one row of each component plane into Out (3 bytes a pixel, B G R).
// Runs the vector loop where the processor has one.
void JpegYCbCrToBGR(const uint8_t* Y, const uint8_t* Cb, const uint8_t* Cr, uint8_t* Out,
                    int Width);

// The same with the library's own tables, a pixel at a time: the reference the vector loop
// is tested against.
void JpegYCbCrToBGRPlain(const uint8_t* Y, const uint8_t* Cb, const uint8_t* Cr, uint8_t* Out,
                         int Width);

}  // namespace tessaly
