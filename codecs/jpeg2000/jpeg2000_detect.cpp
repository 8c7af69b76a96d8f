#include "codecs/jpeg2000/jpeg2000_detect.h"

#include "codecs/jpeg2000/jpeg2000_codec.h"

namespace tessaly {

// The reader's own test of the first bytes decides.
bool IsJP2(TIEStream& Stream) { return J2000FormOf(Stream) == TJ2000Form::JP2; }
bool IsJ2K(TIEStream& Stream) { return J2000FormOf(Stream) == TJ2000Form::CodeStream; }

}  // namespace tessaly
