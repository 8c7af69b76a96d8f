// Content test of GIF files.
#pragma once

#include "io/stream.h"

namespace tessaly {

// The stream starts with "GIF".
bool IsGIF(TIEStream& Stream);

}  // namespace tessaly
