/*
 * Content test: the stream begins with the three bytes "GIF", read through IEProbeStream.
 */
#include "codecs/gif/gif_detect.h"

#include "io/byte_reader.h"

namespace tessaly {

bool IsGIF(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        return R.U8() == 'G' && R.U8() == 'I' && R.U8() == 'F' && R.Ok();
    });
}

}  // namespace tessaly
