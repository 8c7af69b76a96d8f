/*
 * Recognises DirectDraw surfaces from the first five bytes of the stream.
 */
#include "codecs/dds/dds_detect.h"

#include "io/byte_reader.h"

namespace tessaly {

bool IsDDS(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        const uint32_t Magic = R.U32BE();
        const uint8_t HeaderSize = R.U8();
        // A stream too short fails through Ok().
        return R.Ok() && Magic == 0x44445320u && HeaderSize == 124;
    });
}

}  // namespace tessaly
