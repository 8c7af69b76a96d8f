// Pixel formats and the small colour records shared by the whole library.
#pragma once

#include <cstdint>

namespace tessaly {

enum TIEPixelFormat : uint8_t {
    ienull = 0,
    ie1g = 1,      // 8 pixels per byte, MSB first; 1 = white
    ie8p = 2,      // palette index
    ie8g = 3,      // grey byte
    ie16g = 4,     // grey word, little-endian
    ie24RGB = 5,   // bytes blue, green, red
    ie32f = 6,     // float grey 0.0 .. 1.0
    ieCMYK = 7,    // bytes C, M, Y, K stored inverted (255 = no ink)
    ie48RGB = 8,   // words red, green, blue, little-endian
    ieCIELab = 9,  // L unsigned, a and b signed
    ie32RGB = 10,  // bytes blue, green, red, alpha
};
inline constexpr int kPixelFormatCount = 11;

// Bits per pixel and channels per pixel of each format, indexed by the enumeration value.
inline constexpr int kPixelFormatBits[kPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
inline constexpr int kPixelFormatChannels[kPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};

// Name of the enumeration value ("ie24RGB"), or "" when out of range.
const char* PixelFormatName(TIEPixelFormat f);

#pragma pack(push, 1)
// One ie24RGB pixel: blue, green, red.
struct TRGB {
    uint8_t b = 0, g = 0, r = 0;
    friend bool operator==(const TRGB&, const TRGB&) = default;
};
// One ie32RGB pixel: blue, green, red, alpha.
struct TRGBA {
    uint8_t b = 0, g = 0, r = 0, a = 0;
    friend bool operator==(const TRGBA&, const TRGBA&) = default;
};
// One ie48RGB pixel: red, green, blue words.
struct TRGB48 {
    uint16_t r = 0, g = 0, b = 0;
    friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
// One ieCMYK pixel, each byte stored inverted (255 = no ink).
struct TCMYK {
    uint8_t c = 0, m = 0, y = 0, k = 0;
    friend bool operator==(const TCMYK&, const TCMYK&) = default;
};
// One ieCIELab pixel.
struct TCIELab {
    uint8_t l = 0;
    int8_t a = 0, b = 0;
    friend bool operator==(const TCIELab&, const TCIELab&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6);
static_assert(sizeof(TCMYK) == 4 && sizeof(TCIELab) == 3);

inline TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

}  // namespace tessaly
