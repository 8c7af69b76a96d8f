// What happens to a picture's colours on its way from the loaded file to the saved one: kept
// as they are, or converted to sRGB through the file's ICC profile (Little CMS) and tagged so.
#pragma once

#include <optional>
#include <string>

namespace tessaly {

class TIEBitmap;
class TIEICC;
class TIOParams;

enum class TColourChoice {
    Keep,  // the pixels and profile as loaded
    // Pictures with an embedded ICC profile, and CMYK pictures without one (through the
    // built-in press profile), converted to sRGB and tagged with the sRGB profile; an RGB
    // picture without a profile is left alone.
    Srgb,
};

// "keep", "srgb" (any letter case).
std::optional<TColourChoice> ParseColourChoice(const std::string& Word);

// Whether a picture just loaded was decoded from CMYK to RGB by its reader (without colour
// management) and the choice asks for its colours: it is then loaded again as CMYK
// (NativePixelFormat) for ApplyColourChoice.
bool CmykToConvert(const TIEBitmap& Picture, const TIOParams& Params, TColourChoice Choice);

// After the load (and for RGB the size rule): converts a CMYK picture through its profile or
// the built-in press profile, and an RGB picture through its RGB profile, to sRGB through Srgb
// (the built-in sRGB profile, which keeps its cached transform), and tags every converted
// picture with it, so the writers embed sRGB. True when the picture was converted.
bool ApplyColourChoice(TIEBitmap& Picture, TIOParams& Params, TColourChoice Choice,
                       TIEICC& Srgb);

}  // namespace tessaly
