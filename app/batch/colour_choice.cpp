#include "app/batch/colour_choice.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "image/bitmap.h"
#include "image/icc.h"
#include "io/params.h"

namespace tessaly {

namespace {

constexpr int kPerceptual = 0;  // the rendering intent
// Little CMS's cmsFLAGS_NOOPTIMIZE, as the readers' colour management uses it: exact near
// the gamut's edge, where the optimised table misses clipped colours by up to a dozen levels.
constexpr uint32_t kFlags = 0x0100;

// Converts every row of an ie24RGB or ie32RGB picture (not its alpha byte) from Profile to
// Srgb. False when the service cannot make the transform; the picture is then unchanged.
bool ConvertRows(TIEBitmap& Picture, TIEICC& Profile, TIEICC& Srgb) {
    const bool alpha = Picture.PixelFormat() == ie32RGB;
    const int width = Picture.Width();
    if (!Profile.InitTransform(Srgb, iecmsBGR, iecmsBGR, kPerceptual, kFlags)) return false;
    std::vector<uint8_t> in(size_t(width) * 3), out(size_t(width) * 3);
    for (int y = 0; y < Picture.Height(); ++y) {
        uint8_t* row = Picture.GetScanLine(y);
        if (alpha)
            for (int x = 0; x < width; ++x) std::memcpy(&in[size_t(x) * 3], row + size_t(x) * 4, 3);
        else
            std::memcpy(in.data(), row, in.size());
        if (!Profile.Transform(Srgb, iecmsBGR, iecmsBGR, kPerceptual, kFlags, in.data(), out.data(),
                               width))
            return false;
        if (alpha)
            for (int x = 0; x < width; ++x) std::memcpy(row + size_t(x) * 4, &out[size_t(x) * 3], 3);
        else
            std::memcpy(row, out.data(), out.size());
    }
    Profile.FreeTransform();
    return true;
}

// Converts an ieCMYK picture through Profile into an ie24RGB one. False when the service
// cannot make the transform; the picture is then unchanged.
bool ConvertCmyk(TIEBitmap& Picture, TIEICC& Profile, TIEICC& Srgb) {
    if (!Profile.InitTransform(Srgb, iecmsCMYK, iecmsBGR, kPerceptual, kFlags)) return false;
    TIEBitmap rgb;
    if (!rgb.Allocate(Picture.Width(), Picture.Height(), ie24RGB)) return false;
    std::vector<uint8_t> in(size_t(Picture.Width()) * 4);
    for (int y = 0; y < Picture.Height(); ++y) {
        // The transform may change its input (inverted CMYK): a copy of each row.
        std::memcpy(in.data(), Picture.GetScanLine(y), in.size());
        if (!Profile.Transform(Srgb, iecmsCMYK, iecmsBGR, kPerceptual, kFlags, in.data(),
                               rgb.GetScanLine(y), Picture.Width()))
            return false;
    }
    Profile.FreeTransform();
    rgb.SwitchTo(Picture);
    return true;
}

}  // namespace

std::optional<TColourChoice> ParseColourChoice(const std::string& Word) {
    std::string w = Word;
    std::transform(w.begin(), w.end(), w.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (w == "keep") return TColourChoice::Keep;
    if (w == "srgb") return TColourChoice::Srgb;
    return std::nullopt;
}

bool CmykToConvert(const TIEBitmap& Picture, const TIOParams& Params, TColourChoice Choice) {
    return Choice == TColourChoice::Srgb && Picture.PixelFormat() == ie24RGB &&
           Params.SamplesPerPixel == 4 && !Picture.HasAlphaChannel();
}

bool ApplyColourChoice(TIEBitmap& Picture, TIOParams& Params, TColourChoice Choice,
                       TIEICC& Srgb) {
    if (Choice != TColourChoice::Srgb) return false;
    if (Srgb.IsEmpty()) Srgb.Assign_sRGBProfile();
    const bool rgb = Picture.PixelFormat() == ie24RGB || Picture.PixelFormat() == ie32RGB;
    TIEICC& profile = Params.InputICC;
    bool converted = false;
    if (Picture.PixelFormat() == ieCMYK) {
        // Through its own profile, else the press profile.
        if (!profile.IsEmpty() && profile.fInputColorSpace == "CMYK" && profile.IsValid()) {
            converted = ConvertCmyk(Picture, profile, Srgb);
        } else {
            TIEICC press;
            press.Assign_CMYKProfile();
            converted = ConvertCmyk(Picture, press, Srgb);
        }
    } else if (!profile.IsEmpty() && !profile.fApplied && rgb &&
               profile.fInputColorSpace == "RGB " && profile.IsValid()) {
        converted = profile.Raw() == Srgb.Raw() || ConvertRows(Picture, profile, Srgb);
    }
    if (!converted) return false;
    profile.Assign(Srgb);
    Picture.ColorProfile().Assign(Srgb);
    if (Params.SamplesPerPixel == 4 && !Picture.HasAlphaChannel()) {
        // No longer CMYK: saved as colour.
        Params.SamplesPerPixel = 3;
        if (Params.JPEG_ColorSpace == ioJPEG_CMYK || Params.JPEG_ColorSpace == ioJPEG_YCbCrK)
            Params.JPEG_ColorSpace = ioJPEG_YCbCr;
    }
    return true;
}

}  // namespace tessaly
