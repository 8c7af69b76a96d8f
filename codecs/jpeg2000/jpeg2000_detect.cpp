#include "codecs/jpeg2000/jpeg2000_detect.h"

#include "io/byte_reader.h"

namespace tessaly {

bool IsJP2(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        const uint32_t Length = R.U32BE(), Type = R.U32BE(), Content = R.U32BE();
        return R.Ok() && Length == 12 && Type == 0x6A502020u && Content == 0x0D0A870Au;
    });
}

bool IsJ2K(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        const uint16_t Soc = R.U16BE(), Siz = R.U16BE();
        return R.Ok() && Soc == 0xFF4F && Siz == 0xFF51;
    });
}

}  // namespace tessaly
