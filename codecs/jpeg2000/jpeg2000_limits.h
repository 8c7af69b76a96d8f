// What a JPEG 2000 code stream's main header asks of memory, read from its image and tile
// size marker (SIZ) before the library sees the data: the library allocates its tile and
// component tables while it reads the header, so a file of a hundred bytes could make it take
// hundreds of megabytes before any check of ours ran.
#pragma once

#include <cstdint>

#include "codecs/jpeg2000/jpeg2000_codec.h"

namespace tessaly {

// Components a picture may have. Real pictures have one to five; the conformance streams go
// up to 257 and multispectral pictures to a few hundred. The format allows 16384.
inline constexpr int kJ2000MaxComponents = 1024;

// The SIZ marker of the code stream at Base (in Form), checked before the library reads the
// header: the component count within kJ2000MaxComponents; one tile-part header (14 bytes) at
// least per declared tile in the bytes of the file; and the library's tile tables within the
// load budget. The stream's position is left anywhere. Fails through
// IEFail; true when the marker is not found (the library then reports what is wrong).
bool J2000CheckMainHeader(TIEStream& Stream, int64_t Base, TJ2000Form Form, TProgressRec& Progress);

}  // namespace tessaly
