// Content test of HD Photo files.
#pragma once

#include "io/stream.h"

namespace tessaly {

// Little-endian "II" and a first directory, read as a TIFF directory whatever its version
// word, that holds the HD Photo tags 48129, 48256, 48257, 48320 and 48321.
bool IsHDP(TIEStream& Stream);

}  // namespace tessaly
