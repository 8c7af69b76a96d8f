// Layout facts of layered image documents ("8BPS", version 1 PSD and version 2 PSB) shared
// by the reader and the writer. All numbers in the file are big-endian.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "image/layers.h"
#include "image/pixel_format.h"
#include "io/byte_reader.h"

namespace tessaly {

constexpr int kPSDFileType = 24;

// Colour modes of the header.
enum TPSDColorMode : int {
    psdBitmap = 0,
    psdGrayscale = 1,
    psdIndexed = 2,
    psdRGB = 3,
    psdCMYK = 4,
    psdMultichannel = 7,
    psdDuotone = 8,
    psdLab = 9,
};

// Image resource ids.
constexpr int kPSDResResolution = 1005;
constexpr int kPSDResIPTC = 1028;
constexpr int kPSDResThumbnail = 1036;
constexpr int kPSDResICC = 1039;
constexpr int kPSDResTransparencyIndex = 1047;
constexpr int kPSDResVersionInfo = 1057;
constexpr int kPSDResEXIF = 1058;
constexpr int kPSDResXMP = 1060;

// Largest width and height: 30,000 in version 1, 300,000 in version 2.
constexpr int64_t kPSDMaxSide = 30000;
constexpr int64_t kPSBMaxSide = 300000;

// The 26-byte file header.
struct TPSDHeader {
    int Version = 0;   // 1 PSD, 2 PSB
    int Channels = 0;  // 1..24
    int64_t Height = 0, Width = 0;
    int Depth = 0;  // bits per channel, 1..16
    int Mode = 0;   // TPSDColorMode, 0..9
    bool IsPSB() const { return Version == 2; }
};

// Reads the 26 header bytes at R's position; false when they are short or the signature is
// not "8BPS".
bool ReadPSDHeaderFields(TIEByteReader& R, TPSDHeader& Header);
// Reads and checks the header as the reader takes it: version 1 or 2, 1 to 24 channels, depth
// 1 to 16, colour mode 0 to 9. False when any of these does not hold or the header is short.
bool ReadPSDHeader(TIEByteReader& R, TPSDHeader& Header);

// The blend-mode key of a render operation ("mul ", ...; "norm" for those without one), and
// the operation of a key (ielNormal for an unknown key). Keys are the four bytes as text.
std::string_view PSDBlendKey(TIERenderOperation Op);
TIERenderOperation PSDBlendOperation(std::string_view Key);

}  // namespace tessaly
