// Row converter between the colour-space layouts that codecs hand over.
#pragma once

#include <cstdint>

namespace tessaly {

class TIEICC;

enum TIECMSColorSpace : uint8_t {
    iecmsRGB = 0,       // bytes red, green, blue
    iecmsBGR = 1,       // bytes blue, green, red (the ie24RGB layout)
    iecmsCMYK = 2,      // the ieCMYK layout (inverted)
    iecmsCMYK6 = 3,     // six bytes, first four C, M, Y, K ink amounts (255 = full ink)
    iecmsCIELab = 4,    // the ieCIELab layout
    iecmsGray8 = 5,     // one byte
    iecmsGray16 = 6,    // little-endian word
    iecmsRGB48 = 7,     // words red, green, blue, little-endian
    iecmsRGB48_SE = 8,  // the same, big-endian
    iecmsYCBCR = 9,     // bytes Y, Cb, Cr
};

// The profiles a colour-managed conversion may use. The I/O parameters own them and hand
// this view to the converter (the picture layer knows nothing of the parameters).
struct TIECMSProfiles {
    TIEICC* InputICC = nullptr;
    TIEICC* DefaultICC = nullptr;
    TIEICC* OutputICC = nullptr;  // may be created on demand as sRGB by the owner
};

// Converts Count pixels from Src in layout InFmt to Dst in layout OutFmt. Profiles may be null.
// Src is not const: iecmsCMYK6 input is inverted in place.
using TIEConvertColorFunction = void (*)(void* Src, TIECMSColorSpace InFmt, void* Dst,
                                         TIECMSColorSpace OutFmt, int Count,
                                         TIECMSProfiles* Profiles);

void IEDefaultConvertColorFunction(void* Src, TIECMSColorSpace InFmt, void* Dst,
                                   TIECMSColorSpace OutFmt, int Count, TIECMSProfiles* Profiles);

}  // namespace tessaly
