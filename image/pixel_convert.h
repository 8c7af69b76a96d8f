// Per-pixel colour rules shared by the picture's format conversion, its pixel accessors and
// the row converter of the codecs.
#pragma once

#include <cstdint>

#include "image/pixel_format.h"

namespace tessaly {

class TIEBitmap;

// Grey from colour by the global weights in hundredths: the sum S = R x RedToGrayCoef +
// G x GreenToGrayCoef + B x BlueToGrayCoef over 100, in one of the three roundings the formats
// use, held to 0..255. With the start weights (21, 71, 8) S / 100 never leaves that range, and
// the three differ only in how they round: S = 12150 gives 121, 122 and 122, S = 12250 gives
// 122, 122 and 123.
//
// S div 100, rounded down: the picture's grey conversion, the grey effect, PNG and PNM grey
// rows, TGA's grey palette.
uint8_t IEGreyTruncated(TRGB c);
// S / 100 to the nearest, halves to the even neighbour: BMP, PCX and TGA tell the darker of
// two colours by it.
uint8_t IEGreyRoundedHalfEven(TRGB c);
// S / 100 to the nearest, halves up: the TIFF writer tells the darker of two colours by it.
uint8_t IEGreyRoundedHalfUp(TRGB c);

// The two colours of a picture that has exactly two, the darker by the rule Grey first (the
// one met first, rows from the top, when their greys are equal); false for any other count.
// The black-and-white writers make the darker one black.
bool IETwoColours(const TIEBitmap& Source, uint8_t (*Grey)(TRGB), TRGB& Dark, TRGB& Bright);

// sRGB (D65) to and from the ieCIELab byte layout.
TCIELab IERGBToLab(TRGB c);
TRGB IELabToRGB(TCIELab c);

// The fixed CMYK formulas on stored (inverted) bytes.
TCMYK IERGBToCMYKFormula(TRGB c);
TRGB IECMYKToRGBFormula(TCMYK c);

// Rows of pixels between ie24RGB and ieCMYK: through the built-in profiles when the global
// setting UseCMYKProfile is on and the profiles can be set up, else by the formulas.
// Safe to call from several threads at once.
void IERGBToCMYKRow(const TRGB* Src, TCMYK* Dst, int Count);
void IECMYKToRGBRow(const TCMYK* Src, TRGB* Dst, int Count);

// Makes Dst an ie24RGB copy of Src's pixels by the conversion rules of SetPixelFormat (grey
// with black and white values stretched); Src is unchanged. False when Src is empty or Dst
// cannot be allocated. The alpha channel is not copied.
bool IECopyAsRGB24(const TIEBitmap& Src, TIEBitmap& Dst);

}  // namespace tessaly
