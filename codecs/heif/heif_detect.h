// Content test of HEIF files.
#pragma once

#include "io/stream.h"

namespace tessaly {

// An "ftyp" box first whose major brand is one of HEIF's (heic, heix, hevc, heim, heis,
// mif1, msf1, avci).
bool IsHEIF(TIEStream& Stream);

}  // namespace tessaly
