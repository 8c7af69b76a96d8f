// Content test of DICOM files.
#pragma once

#include "io/stream.h"

namespace tessaly {

// "DICM" after the 128-byte preamble.
bool IsDICOM(TIEStream& Stream);

}  // namespace tessaly
