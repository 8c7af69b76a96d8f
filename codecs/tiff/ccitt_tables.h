// The code tables of ITU-T T.4 (modified Huffman run lengths, shared by modified Huffman,
// group 3 and group 4 coding) and the mode codes of two-dimensional coding (T.4 / T.6).
// Used by the CCITT decoders and encoders alike.
#pragma once

#include <cstdint>
#include <span>

namespace tessaly::ccitt {

// One code word: Bits bits of Code, most significant first, standing for a run of Run pixels.
struct TRunCode {
    uint16_t Run;
    uint8_t Bits;
    uint16_t Code;
};

// Terminating codes (runs 0 to 63, in order) and make-up codes (64 to 1728 in steps of 64)
// of each colour, and the extended make-up codes (1792 to 2560) shared by both.
std::span<const TRunCode> WhiteTerminating();
std::span<const TRunCode> WhiteMakeUp();
std::span<const TRunCode> BlackTerminating();
std::span<const TRunCode> BlackMakeUp();
std::span<const TRunCode> ExtendedMakeUp();

// End of line: eleven 0 bits and a 1.
constexpr uint16_t kEOLCode = 0x001;
constexpr int kEOLBits = 12;

// Two-dimensional mode codes.
enum class TMode : uint8_t { Pass, Horizontal, V0, VR1, VR2, VR3, VL1, VL2, VL3, Extension };
struct TModeCode {
    TMode Mode;
    uint8_t Bits;
    uint8_t Code;
};
std::span<const TModeCode> ModeCodes();

}  // namespace tessaly::ccitt
