#include "codecs/tga/tga_detect.h"

#include "codecs/tga/tga_codec.h"
#include "io/byte_reader.h"

namespace tessaly {

bool IsTGA(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        TTGAHeader h;
        if (!ReadTGAHeader(R, h)) return false;
        // "P", a digit 2 to 6 and a space, "#" or line feed start a portable pixmap.
        if (h.IdLength == 'P' && h.ColorMapType >= '2' && h.ColorMapType <= '6' &&
            (h.ImageType == ' ' || h.ImageType == '#' || h.ImageType == '\n'))
            return false;
        return h.Plausible();
    });
}

}  // namespace tessaly
