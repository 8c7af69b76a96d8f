// Hands the codecs' entry points to the load/save dispatch of io/.
#pragma once

#include <span>

#include "io/format_descriptor.h"

namespace tessaly {

// Installs the codec table (see io/codec_table.h). Every program and every test binary that
// loads or saves pictures calls it once at start; calling it again is harmless.
void RegisterCodecs();

// Every format descriptor of this build's families, whatever table io has installed: what
// the programs offer (the batch's output list, the window's formats) is made from these.
std::span<const TIEFormatDescriptor> IEBuiltInFormats();

}  // namespace tessaly
