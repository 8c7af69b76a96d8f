// Content test of JPEG files.
#pragma once

#include "io/stream.h"

namespace tessaly {

// A start-of-image marker followed by another marker (0xFF 0xD8 0xFF) at one of the first 150
// offsets, so that files with a little junk in front are still found; a camera raw file,
// which embeds a JPEG preview near its start, is not taken for one.
bool IsJPEG(TIEStream& Stream);

}  // namespace tessaly
