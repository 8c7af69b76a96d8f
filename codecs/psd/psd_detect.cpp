#include "codecs/psd/psd_detect.h"

#include "codecs/psd/psd_format.h"
#include "io/byte_reader.h"

namespace tessaly {

bool IsPSD(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        TPSDHeader H;
        // Wider than what the reader decodes: files of the current format carry more than 24
        // channels (one of the corpus has 57) and 32-bit samples, and are still named PSD so
        // that the reader can say why it does not take them.
        return ReadPSDHeaderFields(R, H) && (H.Version == 1 || H.Version == 2) && H.Channels >= 1 &&
               H.Channels <= 64 &&
               (H.Depth == 1 || H.Depth == 8 || H.Depth == 16 || H.Depth == 32) && H.Mode <= 9;
    });
}

}  // namespace tessaly
