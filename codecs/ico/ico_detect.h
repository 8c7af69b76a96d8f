// Content tests of icon and cursor files.
#pragma once

#include "io/stream.h"

namespace tessaly {

// A 6-byte header (reserved word 0, type word 1 for icons or 2 for cursors, a non-zero image
// count) and a directory whose every 16-byte entry has its reserved byte 0, a non-zero data
// size, and data that starts at or after the end of that entry.
bool IsICO(TIEStream& Stream);
bool IsCUR(TIEStream& Stream);

}  // namespace tessaly
