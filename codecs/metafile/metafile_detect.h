// Content tests of Windows metafiles and enhanced metafiles.
#pragma once

#include "io/stream.h"

namespace tessaly {

// A placeable metafile (key 0x9AC6CDD7), or a plain one: type 1 or 2, a 9-word header and
// version 0x0100 or 0x0300.
bool IsWMF(TIEStream& Stream);
// Record type 1 (the header record) with the signature " EMF" at offset 40.
bool IsEMF(TIEStream& Stream);

}  // namespace tessaly
