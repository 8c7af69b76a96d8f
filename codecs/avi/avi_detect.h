// Content test of AVI video files.
#pragma once

#include "io/stream.h"

namespace tessaly {

// A RIFF container of form "AVI ".
bool IsAVI(TIEStream& Stream);

}  // namespace tessaly
