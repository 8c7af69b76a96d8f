// Content test of WebP files.
#pragma once

#include "io/stream.h"

namespace tessaly {

// A RIFF container of form "WEBP".
bool IsWEBP(TIEStream& Stream);

}  // namespace tessaly
