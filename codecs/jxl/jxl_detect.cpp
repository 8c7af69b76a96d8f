#include "codecs/jxl/jxl_detect.h"

#include "io/byte_reader.h"

namespace tessaly {

bool IsJXL(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        const uint16_t Codestream = R.U16BE();
        if (R.Ok() && Codestream == 0xFF0Au) return true;
        R.Seek(0);
        // The signature box: size 12, type "JXL ", contents 0D 0A 87 0A.
        const uint32_t Size = R.U32BE();
        const uint32_t Type = R.U32BE();
        const uint32_t Content = R.U32BE();
        return R.Ok() && Size == 12 && Type == 0x4A584C20u && Content == 0x0D0A870Au;
    });
}

}  // namespace tessaly
