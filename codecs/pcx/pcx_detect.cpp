#include "codecs/pcx/pcx_detect.h"

#include "io/byte_reader.h"

namespace tessaly {

bool IsPCX(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        const uint8_t Manufacturer = R.U8(), Version = R.U8();
        return R.Ok() && Manufacturer == 0x0A && Version <= 5;
    });
}

bool IsDCX(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        if (R.U32LE() != 987654321u || !R.Ok()) return false;
        for (int i = 0; i < 1023; ++i) {
            const uint32_t Offset = R.U32LE();
            if (!R.Ok() || Offset == 0) return i > 0;  // the table ends, or the file does
            if (int64_t(Offset) >= R.Size()) return false;
        }
        return true;
    });
}

}  // namespace tessaly
