/*
 * Builds an ICC RGB profile with LittleCMS from a HEIF nclx colour box. ProfileOfNclx returns
 * empty for sRGB-like primaries and curves. Otherwise it maps the transfer code point to a tone
 * curve through CurveOf and rejects chromaticities whose y is not positive. It then creates the
 * profile with that one curve on all three channels, labels it and serialises it through
 * IEProfileBytes.
 */
#include "codecs/heif/heif_colour.h"

#include <lcms2.h>

#include <memory>

#include "image/icc_bytes.h"

namespace tessaly {

namespace {

// Frees a tone curve when its TCurve goes out of scope, including on the early returns in
// ProfileOfNclx.
struct TCurveFree {
    void operator()(cmsToneCurve* C) const { cmsFreeToneCurve(C); }
};
using TCurve = std::unique_ptr<cmsToneCurve, TCurveFree>;

// The decoding curve of a transfer code point, or null when there is none for it.
TCurve CurveOf(heif_transfer_characteristics Transfer) {
    switch (Transfer) {
        case heif_transfer_characteristic_unspecified:
        case heif_transfer_characteristic_IEC_61966_2_1: {
            // sRGB: ((v + 0.055) / 1.055)^2.4 above 0.04045, v / 12.92 below.
            const double P[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
            return TCurve(cmsBuildParametricToneCurve(nullptr, 4, P));
        }
        case heif_transfer_characteristic_ITU_R_BT_709_5:
        case heif_transfer_characteristic_ITU_R_BT_601_6:
        case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
        case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit: {
            // The inverse of the camera curve: ((v + 0.099) / 1.099)^(1 / 0.45) above 0.081.
            const double P[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
            return TCurve(cmsBuildParametricToneCurve(nullptr, 4, P));
        }
        case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
            return TCurve(cmsBuildGamma(nullptr, 2.2));
        case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
            return TCurve(cmsBuildGamma(nullptr, 2.8));
        case heif_transfer_characteristic_linear:
            return TCurve(cmsBuildGamma(nullptr, 1.0));
        // Every other code point, PQ and HLG among them, yields no curve and therefore no profile.
        default:
            return nullptr;
    }
}

bool IsSrgbPrimaries(heif_color_primaries Primaries) {
    return Primaries == heif_color_primaries_ITU_R_BT_709_5 ||
           Primaries == heif_color_primaries_unspecified;
}

bool IsSrgbLikeCurve(heif_transfer_characteristics Transfer) {
    // Viewers show pictures tagged with the video curves as sRGB ones.
    return Transfer == heif_transfer_characteristic_IEC_61966_2_1 ||
           Transfer == heif_transfer_characteristic_unspecified ||
           Transfer == heif_transfer_characteristic_ITU_R_BT_709_5 ||
           Transfer == heif_transfer_characteristic_ITU_R_BT_601_6 ||
           Transfer == heif_transfer_characteristic_ITU_R_BT_2020_2_10bit ||
           Transfer == heif_transfer_characteristic_ITU_R_BT_2020_2_12bit;
}

}  // namespace

std::vector<uint8_t> ProfileOfNclx(const heif_color_profile_nclx& Nclx) {
    // An empty result leaves the picture to be read as plain sRGB, the meaning of a picture
    // without a profile.
    if (IsSrgbPrimaries(Nclx.color_primaries) && IsSrgbLikeCurve(Nclx.transfer_characteristics))
        return {};
    TCurve Curve = CurveOf(Nclx.transfer_characteristics);
    if (!Curve) return {};
    const cmsCIExyY White = {Nclx.color_primary_white_x, Nclx.color_primary_white_y, 1.0};
    const cmsCIExyYTRIPLE Primaries = {
        {Nclx.color_primary_red_x, Nclx.color_primary_red_y, 1.0},
        {Nclx.color_primary_green_x, Nclx.color_primary_green_y, 1.0},
        {Nclx.color_primary_blue_x, Nclx.color_primary_blue_y, 1.0}};
    // xyY to XYZ divides by y, so a zero or negative y in any chromaticity gives no profile.
    if (White.y <= 0 || Primaries.Red.y <= 0 || Primaries.Green.y <= 0 || Primaries.Blue.y <= 0)
        return {};
    // Red, green and blue share the one decoding curve.
    cmsToneCurve* Curves[3] = {Curve.get(), Curve.get(), Curve.get()};
    cmsHPROFILE Profile = cmsCreateRGBProfile(&White, &Primaries, Curves);
    if (!Profile) return {};
    // The description comes from a temporary multi-language string, which is freed right after the
    // tag is written.
    cmsMLU* Description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(Description, "en", "US", "Colour of the HEIF colour box");
    cmsWriteTag(Profile, cmsSigProfileDescriptionTag, Description);
    cmsMLUfree(Description);
    return IEProfileBytes(Profile);
}

}  // namespace tessaly
