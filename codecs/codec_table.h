// Hands the codecs' entry points to the load/save dispatch of io/.
#pragma once

namespace tessaly {

// Installs the codec table (see io/codec_table.h). Every program and every test binary that
// loads or saves pictures calls it once at start; calling it again is harmless.
void RegisterCodecs();

}  // namespace tessaly
