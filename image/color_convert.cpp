/*
 * Converts rows of pixels between colour spaces. When colour management is on and a usable input
 * profile is given, the ICC transform does the work. Otherwise fixed per-format rules run, each
 * with iecmsBGR (TRGB) on one side, and a pair with no rule leaves the destination as it was.
 */
#include "image/color_convert.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "image/global_settings.h"
#include "image/icc.h"
#include "image/pixel_convert.h"

namespace tessaly {

namespace {

// The output profile used when the caller hands none: the built-in sRGB profile, made once.
TIEICC& FallbackOutputProfile() {
    // call_once builds the shared profile a single time, even if several threads ask for it first
    // at once.
    static std::once_flag once;
    static TIEICC srgb;
    std::call_once(once, [] { srgb.Assign_sRGBProfile(); });
    return srgb;
}

// Returns true only when the ICC transform ran. False sends the caller to the fixed rules instead.
bool ColorManaged(void* Src, TIECMSColorSpace InFmt, void* Dst, TIECMSColorSpace OutFmt, int Count,
                  TIECMSProfiles* Profiles) {
    if (!IEGlobalSettings().EnableCMS || !Profiles) return false;
    TIEICC* in = Profiles->InputICC;
    TIEICC* def = Profiles->DefaultICC;
    const bool defAbsent = !def || def->IsEmpty();
    const bool inUsable = in && !in->IsEmpty() && in->IsValid();
    // If a default profile exists and the input profile is missing, empty or invalid, the default
    // is used. Otherwise the input profile is kept, even when it is null.
    if (!(defAbsent || inUsable)) in = def;
    if (!in || !in->IsValid() || in->fApplied) return false;
    TIEICC* out = Profiles->OutputICC;
    // An empty output profile handed in by the caller is filled with sRGB in place, so the change
    // stays in the caller's profile.
    if (out && out->IsEmpty()) out->Assign_sRGBProfile();
    if (!out) out = &FallbackOutputProfile();
    if (!out->IsValid() || !in->CheckTransform(InFmt)) return false;
    return in->Transform(*out, InFmt, OutFmt, INTENT_PERCEPTUAL, 0, Src, Dst, Count);
}

// Truncates toward zero, then clamps. For example, 300.7 gives 255 and -3.2 gives 0.
uint8_t ClampByte(double v) { return uint8_t(std::clamp(int(std::trunc(v)), 0, 255)); }

}  // namespace

void IEDefaultConvertColorFunction(void* Src, TIECMSColorSpace InFmt, void* Dst,
                                   TIECMSColorSpace OutFmt, int Count, TIECMSProfiles* Profiles) {
    // Null buffers or a count of zero or less write nothing.
    if (!Src || !Dst || Count <= 0) return;
    if (ColorManaged(Src, InFmt, Dst, OutFmt, Count, Profiles)) return;

    auto* s = static_cast<uint8_t*>(Src);
    auto* d = static_cast<uint8_t*>(Dst);
    auto* out = static_cast<TRGB*>(Dst);
    const size_t n = size_t(Count);
    if (OutFmt == iecmsBGR) {
        switch (InFmt) {
            case iecmsRGB:
                for (size_t i = 0; i < n; ++i)
                    out[i] = CreateRGB(s[3 * i], s[3 * i + 1], s[3 * i + 2]);
                return;
            case iecmsBGR:
                std::memmove(d, s, n * 3);
                return;
            case iecmsCMYK:
                IECMYKToRGBRow(static_cast<const TCMYK*>(Src), out, Count);
                return;
            case iecmsCMYK6:
                // The six-byte pixels hold ink amounts: invert them in place to the stored form.
                for (size_t i = 0; i < n; ++i)
                    for (int c = 0; c < 4; ++c) s[6 * i + c] = uint8_t(255 - s[6 * i + c]);
                // Copies the first four bytes of each six-byte pixel into a stack batch of 256, so
                // IECMYKToRGBRow gets contiguous TCMYK values. For example, 600 pixels run as
                // batches of 256, 256 and 88.
                for (size_t i = 0; i < n;) {
                    TCMYK k[256];
                    const size_t m = std::min<size_t>(256, n - i);
                    for (size_t j = 0; j < m; ++j) std::memcpy(&k[j], s + 6 * (i + j), 4);
                    IECMYKToRGBRow(k, out + i, int(m));
                    i += m;
                }
                return;
            case iecmsCIELab:
                for (size_t i = 0; i < n; ++i)
                    out[i] =
                        IELabToRGB(TCIELab{s[3 * i], int8_t(s[3 * i + 1]), int8_t(s[3 * i + 2])});
                return;
            case iecmsGray8:
                for (size_t i = 0; i < n; ++i) out[i] = TRGB{s[i], s[i], s[i]};
                return;
            case iecmsGray16:
                // Takes the second byte of each two-byte sample, where the Gray16 writer below
                // puts the high byte.
                for (size_t i = 0; i < n; ++i)
                    out[i] = TRGB{s[2 * i + 1], s[2 * i + 1], s[2 * i + 1]};
                return;
            case iecmsRGB48:
                // Keeps the second byte of each two-byte channel. The _SE case below keeps the
                // first byte instead.
                for (size_t i = 0; i < n; ++i)
                    out[i] = CreateRGB(s[6 * i + 1], s[6 * i + 3], s[6 * i + 5]);
                return;
            case iecmsRGB48_SE:
                for (size_t i = 0; i < n; ++i)
                    out[i] = CreateRGB(s[6 * i], s[6 * i + 2], s[6 * i + 4]);
                return;
            case iecmsYCBCR:
                for (size_t i = 0; i < n; ++i) {
                    // Cb and Cr are centred on 128. For example, y=100, cr=200 and cb=128 give
                    // cr=72, so red is 100+1.402*72=200.9, which becomes 200.
                    const double y = s[3 * i], cb = s[3 * i + 1] - 128.0, cr = s[3 * i + 2] - 128.0;
                    out[i] = CreateRGB(ClampByte(y + 1.402 * cr),
                                       ClampByte(y - 0.34414 * cb - 0.71414 * cr),
                                       ClampByte(y + 1.772 * cb));
                }
                return;
        }
        return;
    }
    // Only conversions out of BGR have rules here.
    if (InFmt != iecmsBGR) return;  // no rule: the destination stays as it is
    const auto* in = static_cast<const TRGB*>(Src);
    switch (OutFmt) {
        case iecmsCMYK:
            IERGBToCMYKRow(in, static_cast<TCMYK*>(Dst), Count);
            return;
        case iecmsCIELab:
            for (size_t i = 0; i < n; ++i) {
                const TCIELab lab = IERGBToLab(in[i]);
                std::memcpy(d + 3 * i, &lab, 3);
            }
            return;
        case iecmsGray8:
            for (size_t i = 0; i < n; ++i) d[i] = IEGreyTruncated(in[i]);
            return;
        case iecmsGray16:
            for (size_t i = 0; i < n; ++i) {
                // The grey byte becomes the high byte, written low byte first. For example, grey
                // 200 gives v=51200, stored as bytes 0 then 200.
                const unsigned v = IEGreyTruncated(in[i]) * 256u;
                d[2 * i] = uint8_t(v);
                d[2 * i + 1] = uint8_t(v >> 8);
            }
            return;
        default:
            return;
    }
}

}  // namespace tessaly
