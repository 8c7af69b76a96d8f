// Per-pixel colour rules shared by the picture's format conversion, its pixel accessors and
// the row converter of the codecs.
#pragma once

#include <cstdint>

#include "image/pixel_format.h"

namespace tessaly {

class TIEBitmap;

// (R x RedToGrayCoef + G x GreenToGrayCoef + B x BlueToGrayCoef) div 100.
uint8_t IEGreyOf(TRGB c);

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
