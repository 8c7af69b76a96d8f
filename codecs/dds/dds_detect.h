// Content test of DirectDraw surfaces.
#pragma once

#include "io/stream.h"

namespace tessaly {

// The magic "DDS " followed by the first byte of the header size 124 ("|").
bool IsDDS(TIEStream& Stream);

}  // namespace tessaly
