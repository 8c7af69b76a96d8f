// Content tests of PCX pictures and multi-page PCX (DCX) files.
#pragma once

#include "io/stream.h"

namespace tessaly {

// Manufacturer byte 0x0A and a version byte of at most 5.
bool IsPCX(TIEStream& Stream);
// Little-endian magic 987654321 and a page table of up to 1023 offsets, ended by a zero, each
// below the stream's length and at least one of them.
bool IsDCX(TIEStream& Stream);

}  // namespace tessaly
