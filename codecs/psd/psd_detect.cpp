#include "codecs/psd/psd_detect.h"

#include "io/byte_reader.h"

namespace tessaly {

bool IsPSD(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        const uint32_t Signature = R.U32BE();
        const uint16_t Version = R.U16BE();
        R.Skip(6);  // reserved
        const uint16_t Channels = R.U16BE();
        R.Skip(8);  // height, width
        const uint16_t Depth = R.U16BE(), Mode = R.U16BE();
        // Files of the current format carry more than 24 channels (one of the corpus has 57)
        // and 32-bit samples; both are accepted so that such files are still named PSD (the
        // reader decides what it supports).
        return R.Ok() && Signature == 0x38425053u && (Version == 1 || Version == 2) &&
               Channels >= 1 && Channels <= 64 &&
               (Depth == 1 || Depth == 8 || Depth == 16 || Depth == 32) && Mode <= 9;
    });
}

}  // namespace tessaly
