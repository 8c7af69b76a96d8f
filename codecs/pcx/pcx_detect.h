// Content tests of PCX pictures and multi-page PCX (DCX) files, on the reader's own parsers.
#pragma once

#include "io/stream.h"

namespace tessaly {

// A 128-byte header with the manufacturer byte 0x0A and a version byte of at most 5.
bool IsPCX(TIEStream& Stream);
// The DCX signature and a page table of 1 to 1024 offsets, ended by a 0 (or by the 1024th
// entry), each below the stream's length.
bool IsDCX(TIEStream& Stream);

}  // namespace tessaly
