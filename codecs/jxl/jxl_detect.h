// Content test of JPEG XL files.
#pragma once

#include "io/stream.h"

namespace tessaly {

// A bare codestream (FF 0A) or the container's signature box ("JXL ", CR LF 87 LF).
bool IsJXL(TIEStream& Stream);

}  // namespace tessaly
