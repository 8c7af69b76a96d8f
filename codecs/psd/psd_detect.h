// Content test of Photoshop files (PSD and the large-document PSB).
#pragma once

#include "io/stream.h"

namespace tessaly {

// Signature "8BPS", version 1 or 2, 1 to 64 channels, depth 1, 8, 16 or 32, colour mode at
// most 9 (all big-endian).
bool IsPSD(TIEStream& Stream);

}  // namespace tessaly
