// Content test of Targa files. Targa has no signature, so this test is weak and comes late
// in the detection order.
#pragma once

#include "io/stream.h"

namespace tessaly {

// The 18-byte header has image type 1, 2, 3, 9, 10 or 11, pixel depth 1, 4, 8, 16, 24 or 32,
// colour map type 0 or 1 and a non-zero width and height; a stream that starts like a
// portable pixmap ("P", a digit 2 to 6, a space, "#" or line feed) is not Targa.
bool IsTGA(TIEStream& Stream);

}  // namespace tessaly
