// Content tests of HEIF files: HEIC (and the other HEIF codings) and AVIF apart, by the
// brands of the "ftyp" box (heif_format.h).
#pragma once

#include "io/stream.h"

namespace tessaly {

bool IsHEIF(TIEStream& Stream);
bool IsAVIF(TIEStream& Stream);

}  // namespace tessaly
