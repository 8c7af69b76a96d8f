// Turning rows of TIFF samples into picture rows: the conversion from the file's
// photometric interpretation, sample count, sample width and sample format to the pixel
// formats of the picture, with the alpha sample split off into a mask row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/pixel_format.h"

namespace tessaly {

struct TTIFFSampleLayout {
    int Photometric = 2;
    int SamplesPerPixel = 1;
    int BitsPerSample = 8;
    int SampleFormat = 1;
    bool LittleEndian = true;
    // Index of the alpha sample, -1 for none; Associated: colours are premultiplied.
    int AlphaSample = -1;
    bool Associated = false;
    // Colours of a palette picture, index order (any length; indices beyond are clamped).
    std::vector<TRGB> Palette;
    // 12-bit grey from a writer that stores the values in the high bits of 16.
    int GreyShift12 = 4;
};

// The picture format a page is read into. Bilevel pages (1 sample of 1 bit, not palette)
// become ie1g; with Native the file's own depth is kept where a format holds it.
TIEPixelFormat TIFFTargetFormat(const TTIFFSampleLayout& L, bool Native);

class TTIFFRowConverter {
  public:
    // False (with the reason in Why) for a combination that cannot be converted.
    bool Setup(const TTIFFSampleLayout& Layout, TIEPixelFormat Target, std::string& Why);

    // Converts Count pixels of one chunky row (samples packed at BitsPerSample, from bit 0 of
    // Src) into pixels X .. X + Count - 1 of the picture row Dst, and their alpha into
    // AlphaRow (when not null and the layout has alpha).
    void Convert(const uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X, int Count);

  private:
    TTIFFSampleLayout fL;
    TIEPixelFormat fTarget = ienull;
    bool fInvertGrey = false;
    std::vector<uint8_t> fCMYK;
};

// Reads sample Index of a packed row: 8, 16, 32 and 64-bit samples in the file's byte order
// (64-bit integers give their high 32 bits), other widths as a bit stream, most significant
// bit first.
uint32_t TIFFSampleAt(const uint8_t* Row, size_t Index, int Bits, bool LittleEndian);

// Interleaves Count pixels of Planes one-sample rows (each packed at Bits) into one chunky row.
void TIFFInterleavePlanes(const std::vector<const uint8_t*>& Planes, int Count, int Bits,
                          std::vector<uint8_t>& Out);

}  // namespace tessaly
