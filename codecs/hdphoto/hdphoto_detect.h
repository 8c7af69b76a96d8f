// Content test of HD Photo files.
#pragma once

#include "io/stream.h"

namespace tessaly {

// The reader's container parser (ReadHDPContainer, tags only): the signature "II", 0xBC and
// version, a directory chain inside the file, and a first directory holding the pixel
// format, size and image data tags. The values are checked by the reader. Never throws for
// short or hostile data; the position is restored.
bool IsHDP(TIEStream& Stream);

}  // namespace tessaly
