#include "codecs/hdphoto/hdphoto_detect.h"

#include "codecs/tiff/tiff_detect.h"

namespace tessaly {

bool IsHDP(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        if (R.U8() != 'I' || R.U8() != 'I') return false;
        const auto Directory = TIFFProbeFirstDirectory(R, true);
        if (!Directory) return false;
        for (uint16_t Tag : {48256, 48257, 48129, 48320, 48321})
            if (!Directory->count(Tag)) return false;
        return true;
    });
}

}  // namespace tessaly
