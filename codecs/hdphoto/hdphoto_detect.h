// Content test of HD Photo files.
#pragma once

#include "io/stream.h"

namespace tessaly {

// The reader's container check on the first frame (ReadHDPContainer): the signature "II",
// 0xBC and version, a directory with the pixel format, size and image data tags, sizes
// within the load limits and the data inside the file. Never throws for short or hostile
// data; the position is restored.
bool IsHDP(TIEStream& Stream);

}  // namespace tessaly
