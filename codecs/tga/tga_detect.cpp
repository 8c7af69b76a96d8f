#include "codecs/tga/tga_detect.h"

#include "io/byte_reader.h"

namespace tessaly {

bool IsTGA(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        const uint8_t IdLength = R.U8(), ColourMapType = R.U8(), ImageType = R.U8();
        R.Skip(9);  // colour map specification, origin
        const uint16_t Width = R.U16LE(), Height = R.U16LE();
        const uint8_t Depth = R.U8();
        R.Skip(1);  // descriptor
        if (!R.Ok()) return false;
        if (IdLength == 'P' && ColourMapType >= '2' && ColourMapType <= '6' &&
            (ImageType == ' ' || ImageType == '#' || ImageType == '\n'))
            return false;  // a portable pixmap
        const bool TypeOk = ImageType == 1 || ImageType == 2 || ImageType == 3 || ImageType == 9 ||
                            ImageType == 10 || ImageType == 11;
        const bool DepthOk =
            Depth == 1 || Depth == 4 || Depth == 8 || Depth == 16 || Depth == 24 || Depth == 32;
        return TypeOk && DepthOk && ColourMapType <= 1 && Width != 0 && Height != 0;
    });
}

}  // namespace tessaly
