// Content tests of JPEG 2000 files (JP2 boxes) and bare code streams.
#pragma once

#include "io/stream.h"

namespace tessaly {

// The first box is the 12-byte signature box: length 12, type "jP  ", content 0x0D0A870A.
bool IsJP2(TIEStream& Stream);
// The code stream starts with the markers SOC (0xFF4F) and SIZ (0xFF51).
bool IsJ2K(TIEStream& Stream);

}  // namespace tessaly
