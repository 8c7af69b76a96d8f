/*
 * Recognises an AVI file by its first twelve bytes: a RIFF tag, a skipped chunk size, then the AVI
 * form tag.
 */
#include "codecs/avi/avi_detect.h"

#include "io/byte_reader.h"

namespace tessaly {

bool IsAVI(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        const uint32_t Riff = R.U32BE();
        R.Skip(4);  // chunk size
        const uint32_t Form = R.U32BE();
        return R.Ok() && Riff == 0x52494646u && Form == 0x41564920u;  // "RIFF", "AVI "
    });
}

}  // namespace tessaly
