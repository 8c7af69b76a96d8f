// Pixel-format conversion of TIEBitmap and the colour rules it shares with the pixel
// accessors and the codecs' row converter.
#include "image/pixel_convert.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/icc.h"
#include "image/quantizer.h"

namespace tessaly {

// ---- colour rules ------------------------------------------------------------------------

// The weighted sum S of the grey rules, in hundredths.
static int GreySum(TRGB c) {
    // S is the sum of each channel times its coefficient from the global settings, so with
    // coefficients that add up to 100 pure white gives 25500 and the grey rules below divide by
    // 100 to return to 0..255.
    const TIEGlobalSettings& s = IEGlobalSettings();
    return c.r * s.RedToGrayCoef + c.g * s.GreenToGrayCoef + c.b * s.BlueToGrayCoef;
}

// Drops the fraction: a sum of 12799 gives 127. Clamping keeps coefficients that add up to more
// than 100 from wrapping past 255.
uint8_t IEGreyTruncated(TRGB c) { return uint8_t(std::clamp(GreySum(c) / 100, 0, 255)); }

// Rounds the hundredths to the nearest grey, and an exact half goes to the even neighbour. For
// example, 12750 gives 128 because 127 is odd, while 12850 stays 128.
uint8_t IEGreyRoundedHalfEven(TRGB c) {
    const int Sum = GreySum(c);
    int Grey = Sum / 100;
    const int Rest = Sum % 100;
    if (Rest > 50 || (Rest == 50 && Grey % 2 != 0)) ++Grey;  // a negative sum clamps to 0
    return uint8_t(std::clamp(Grey, 0, 255));
}

// Adding 50 before the division makes an exact half round up: 12750 gives 128 and 12850 gives 129.
uint8_t IEGreyRoundedHalfUp(TRGB c) { return uint8_t(std::clamp((GreySum(c) + 50) / 100, 0, 255)); }

// Succeeds only when the picture holds exactly two distinct colours. It returns false for an empty
// picture, for a single colour, or as soon as a third colour appears. Grey orders the two colours,
// and on equal greys the colour met first becomes Dark.
bool IETwoColours(const TIEBitmap& Source, uint8_t (*Grey)(TRGB), TRGB& Dark, TRGB& Bright) {
    TRGB Found[2];
    int Count = 0;
    const bool Direct = Source.PixelFormat() == ie24RGB;
    for (int y = 0; y < Source.Height(); ++y) {
        // ie24RGB rows are read in place. Every other format goes through GetPixels one pixel at a
        // time.
        const TRGB* Row = Direct ? reinterpret_cast<const TRGB*>(Source.GetScanLine(y)) : nullptr;
        for (int x = 0; x < Source.Width(); ++x) {
            const TRGB C = Direct ? Row[x] : Source.GetPixels(x, y);
            // Colours already found are skipped before the count check, so a third colour is only
            // rejected when it is new.
            if ((Count >= 1 && C == Found[0]) || (Count >= 2 && C == Found[1])) continue;
            if (Count == 2) return false;
            Found[Count++] = C;
        }
    }
    if (Count != 2) return false;
    // Swap is false on equal greys, which keeps the colour found first as Dark.
    const bool Swap = Grey(Found[1]) < Grey(Found[0]);
    Dark = Found[Swap ? 1 : 0];
    Bright = Found[Swap ? 0 : 1];
    return true;
}

// Truncation toward zero that is not fooled by the last bit of floating-point noise: white
// must give L = 255, not 254.99999999999997 truncated to 254.
static int TruncStable(double v) { return int(std::trunc(v + std::copysign(1e-9, v))); }

// The linearised value of each byte, computed once: the same numbers as computing it per pixel.
static const std::array<double, 256>& LinearTable() {
    // The table is filled once under the language's guarantee for static locals, so concurrent
    // first calls get the same table. Each entry follows the sRGB transfer curve.
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            t[size_t(i)] = v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
        }
        return t;
    }();
    return table;
}

TCIELab IERGBToLab(TRGB c) {
    const std::array<double, 256>& lin = LinearTable();
    const double r = lin[c.r], g = lin[c.g], b = lin[c.b];
    // The linear sRGB values are turned into XYZ and divided by the D65 white point, so that white
    // gives x = y = z close to 1.
    const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
    const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
    const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    // Below the threshold of 0.008856, the linear branch 903.3 * y takes the place of the cube
    // root, which avoids the root's infinite slope near black.
    const double L = y > 0.008856 ? 116.0 * f(y) - 16.0 : 903.3 * y;
    TCIELab out;
    // L of 0..100 is stored as 0..255: white gives L = 100, which becomes 255. The values of a and
    // b are truncated and then clamped to the range of int8_t.
    out.l = uint8_t(std::clamp(TruncStable(L * 2.55), 0, 255));
    out.a = int8_t(std::clamp(TruncStable(500.0 * (f(x) - f(y))), -128, 127));
    out.b = int8_t(std::clamp(TruncStable(200.0 * (f(y) - f(z))), -128, 127));
    return out;
}

TRGB IELabToRGB(TCIELab c) {
    // This undoes the 2.55 scale of IERGBToLab: a stored value of 255 gives L = 100.
    const double L = c.l * 0.39215686275;
    const double fy = (L + 16.0) / 116.0;
    const double fx = fy + c.a / 500.0;
    const double fz = fy - c.b / 200.0;
    auto g = [](double f) {
        const double f3 = f * f * f;
        // Inverts f from IERGBToLab. The cube is used above the threshold, and the linear segment
        // below it.
        return f3 > 0.008856 ? f3 : (f - 16.0 / 116.0) / 7.787;
    };
    const double x = 0.95047 * g(fx), y = g(fy), z = 1.08883 * g(fz);
    auto out = [](double v) {
        // Applies the sRGB transfer curve and rounds to the nearest byte. Out-of-gamut results are
        // clipped to 0..255.
        v = v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v;
        return uint8_t(std::clamp(std::nearbyint(v * 255.0), 0.0, 255.0));
    };
    return CreateRGB(out(3.2406 * x - 1.5372 * y - 0.4986 * z),
                     out(-0.9689 * x + 1.8758 * y + 0.0415 * z),
                     out(0.0557 * x - 0.2040 * y + 1.0570 * z));
}

TCMYK IERGBToCMYKFormula(TRGB c) {
    // K is the largest channel, and each channel is stored relative to it. For example, (100, 50,
    // 0) gives k = 100, c = 255, m = 127 and y = 0.
    const int k = std::max({c.r, c.g, c.b});
    // All-black input is special-cased to avoid dividing by zero.
    if (k == 0) return TCMYK{255, 255, 255, 0};
    return TCMYK{uint8_t(c.r * 255 / k), uint8_t(c.g * 255 / k), uint8_t(c.b * 255 / k),
                 uint8_t(k)};
}

TRGB IECMYKToRGBFormula(TCMYK c) {
    // Multiplies each stored channel by k / 255. Applied to the (255, 127, 0, 100) from the
    // example above, this gives 100, 49 and 0, because integer division truncates.
    return CreateRGB(uint8_t(c.k * c.c / 255), uint8_t(c.k * c.m / 255), uint8_t(c.k * c.y / 255));
}

namespace {

// The process-wide CMYK and sRGB profiles with their two transforms, built at first use.
// The transforms are built without the service's one-pixel cache, so several threads may
// convert through them at once.
struct TCMYKProfiles {
    TIEICC CMYK;
    TIEICC SRGB;
    bool Ok = false;
};
constexpr uint32_t kCMYKFlags = cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_NOCACHE;

TCMYKProfiles* SharedCMYKProfiles() {
    static std::once_flag once;
    static TCMYKProfiles p;
    std::call_once(once, [] {
        p.CMYK.Assign_CMYKProfile();
        p.SRGB.Assign_sRGBProfile();
        // The result of the first attempt is kept. If loading a profile or building a transform
        // fails, Ok stays false, and every later call returns null without trying again.
        p.Ok = p.CMYK.IsValid() && p.SRGB.IsValid() &&
               p.CMYK.InitTransform(p.SRGB, iecmsCMYK, iecmsBGR, INTENT_PERCEPTUAL, kCMYKFlags) &&
               p.SRGB.InitTransform(p.CMYK, iecmsBGR, iecmsCMYK, INTENT_PERCEPTUAL, kCMYKFlags);
    });
    return p.Ok ? &p : nullptr;
}

}  // namespace

void IERGBToCMYKRow(const TRGB* Src, TCMYK* Dst, int Count) {
    // The setting is read on each call, so rows converted after it changes follow the new choice.
    if (IEGlobalSettings().UseCMYKProfile) {
        if (TCMYKProfiles* p = SharedCMYKProfiles()) {
            // The formula below is used whenever the setting is off, the profiles are unavailable,
            // or the transform reports failure.
            if (p->SRGB.Transform(p->CMYK, iecmsBGR, iecmsCMYK, INTENT_PERCEPTUAL, kCMYKFlags, Src,
                                  Dst, Count))
                return;
        }
    }
    for (int i = 0; i < Count; ++i) Dst[i] = IERGBToCMYKFormula(Src[i]);
}

void IECMYKToRGBRow(const TCMYK* Src, TRGB* Dst, int Count) {
    if (IEGlobalSettings().UseCMYKProfile) {
        if (TCMYKProfiles* p = SharedCMYKProfiles()) {
            if (p->CMYK.Transform(p->SRGB, iecmsCMYK, iecmsBGR, INTENT_PERCEPTUAL, kCMYKFlags, Src,
                                  Dst, Count))
                return;
        }
    }
    for (int i = 0; i < Count; ++i) Dst[i] = IECMYKToRGBFormula(Src[i]);
}

// ---- rows --------------------------------------------------------------------------------

namespace {

// Words are stored little-endian: the first byte is the low one, whatever the host's byte order.
uint16_t LoadWord(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Only the low 16 bits of v are written.
void StoreWord(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
float LoadFloat(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
void StoreFloat(uint8_t* p, double v) {
    const float f = float(v);
    std::memcpy(p, &f, 4);
}
// A float grey scaled to 0..Max and truncated; out-of-range values and NaN are clipped.
uint32_t ScaleFloat(float f, uint32_t Max) {
    // Written as a negated comparison so that NaN, which fails every comparison, gives 0. Negative
    // values and zero also give 0.
    if (!(f > 0.0f)) return 0;
    if (f >= 1.0f) return Max;
    // The std::min call guards the final truncation against floating-point overshoot. For example,
    // 0.5 with Max 255 gives 127.5, which truncates to 127.
    return std::min(uint32_t(double(f) * Max), Max);
}

// Grey sources with a black and a white point (set by some readers) are clipped to that range
// and stretched to 0..255 on their way to colour.
struct TStretch {
    bool On = false;
    double Black = 0, White = 0;
    uint8_t Apply(double v) const {
        if (!On) return uint8_t(v);
        // Clamping to the smaller and larger of the two points lets a White below Black work as
        // well, giving an inverted ramp.
        v = std::clamp(v, std::min(Black, White), std::max(Black, White));
        // Black maps to 0 and White to 255. For example, with Black 1000 and White 3000, a sample
        // of 2000 gives 127.5, which rounds to 128.
        return uint8_t(
            std::clamp(std::nearbyint((v - Black) * 255.0 / (White - Black)), 0.0, 255.0));
    }
};

// One row of any format as ie24RGB pixels.
void DecodeRow(const TIEBitmap& Src, int y, TRGB* Out, const TStretch& Stretch) {
    const uint8_t* row = Src.GetScanLine(y);
    const int w = Src.Width();
    switch (Src.PixelFormat()) {
        case ie1g:
            for (int x = 0; x < w; ++x) {
                // Bits are read most significant first. A set bit is white.
                const uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                Out[x] = TRGB{v, v, v};
            }
            break;
        case ie8p:
            for (int x = 0; x < w; ++x) Out[x] = Src.GetPalette(row[x]);
            break;
        case ie8g:
            for (int x = 0; x < w; ++x) {
                const uint8_t v = Stretch.On ? Stretch.Apply(row[x]) : row[x];
                Out[x] = TRGB{v, v, v};
            }
            break;
        case ie16g:
            for (int x = 0; x < w; ++x) {
                const uint16_t s = LoadWord(row + 2 * x);
                // Without a stretch, only the high byte of the 16-bit sample is kept.
                const uint8_t v = Stretch.On ? Stretch.Apply(s) : uint8_t(s >> 8);
                Out[x] = TRGB{v, v, v};
            }
            break;
        case ie24RGB:
            std::memcpy(Out, row, size_t(w) * 3);
            break;
        case ie32f:
            for (int x = 0; x < w; ++x) {
                const uint8_t v = uint8_t(ScaleFloat(LoadFloat(row + 4 * x), 255));
                Out[x] = TRGB{v, v, v};
            }
            break;
        case ieCMYK:
            IECMYKToRGBRow(reinterpret_cast<const TCMYK*>(row), Out, w);
            break;
        case ie48RGB:
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = row + 6 * x;
                // Keeps the high byte of each little-endian 16-bit channel.
                Out[x] = CreateRGB(p[1], p[3], p[5]);
            }
            break;
        case ieCIELab:
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = row + 3 * x;
                Out[x] = IELabToRGB(TCIELab{p[0], int8_t(p[1]), int8_t(p[2])});
            }
            break;
        case ie32RGB:
            // The fourth byte of each pixel is dropped.
            for (int x = 0; x < w; ++x) std::memcpy(&Out[x], row + 4 * x, 3);
            break;
        // Formats without a case here leave Out as it was.
        default:
            break;
    }
}

// Dst becomes an ie24RGB picture of Src's size holding Src's pixels; false when it cannot be
// allocated.
bool DecodeInto24(const TIEBitmap& Src, TIEBitmap& Dst, const TStretch& Stretch) {
    // Returns false for an empty source as well as for a failed allocation.
    if (Src.IsEmpty() || !Dst.Allocate(Src.Width(), Src.Height(), ie24RGB)) return false;
    for (int y = 0; y < Src.Height(); ++y)
        DecodeRow(Src, y, reinterpret_cast<TRGB*>(Dst.GetScanLine(y)), Stretch);
    return true;
}

// ie24RGB pixels into one row of Format (not ie1g or ie8p, which need the whole picture).
void EncodeRow(const TRGB* In, TIEPixelFormat Format, uint8_t* row, int w) {
    switch (Format) {
        case ie8g:
            for (int x = 0; x < w; ++x) row[x] = IEGreyTruncated(In[x]);
            break;
        case ie16g:
            for (int x = 0; x < w; ++x)
                StoreWord(row + 2 * x,
                          (In[x].r * 54484u + In[x].g * 183241u + In[x].b * 19275u) / 1000u);
            break;
        case ie24RGB:
            std::memcpy(row, In, size_t(w) * 3);
            break;
        case ie32f:
            for (int x = 0; x < w; ++x)
                StoreFloat(row + 4 * x,
                           (In[x].r * 0.2126 + In[x].g * 0.7152 + In[x].b * 0.0722) / 255.0);
            break;
        case ieCMYK:
            IERGBToCMYKRow(In, reinterpret_cast<TCMYK*>(row), w);
            break;
        case ie48RGB:
            for (int x = 0; x < w; ++x) {
                uint8_t* p = row + 6 * x;
                // Multiplying by 257 repeats the byte in both halves of the word, so 255 becomes
                // 65535 and 0 stays 0.
                StoreWord(p, In[x].r * 257u);
                StoreWord(p + 2, In[x].g * 257u);
                StoreWord(p + 4, In[x].b * 257u);
            }
            break;
        case ieCIELab:
            for (int x = 0; x < w; ++x) {
                const TCIELab lab = IERGBToLab(In[x]);
                std::memcpy(row + 3 * x, &lab, 3);
            }
            break;
        case ie32RGB:
            for (int x = 0; x < w; ++x) {
                std::memcpy(row + 4 * x, &In[x], 3);
                // The fourth byte of each pixel is always set to 255.
                row[4 * x + 3] = 255;
            }
            break;
        default:
            break;
    }
}

// Conversions between grey and 16-bit formats that keep their precision instead of going
// through 8-bit colour. Returns false for pairs that have no such rule.
bool DirectRow(TIEPixelFormat From, TIEPixelFormat To, const uint8_t* s, uint8_t* d, int w) {
    // Reads source bit x, most significant bit first, as in DecodeRow.
    auto bit = [s](int x) { return (s[x >> 3] & (0x80 >> (x & 7))) != 0; };
    switch (From) {
        case ie1g:
            if (To == ie16g)
                for (int x = 0; x < w; ++x) StoreWord(d + 2 * x, bit(x) ? 65535 : 0);
            else if (To == ie32f)
                for (int x = 0; x < w; ++x) StoreFloat(d + 4 * x, bit(x) ? 1.0 : 0.0);
            else if (To == ie8g)
                for (int x = 0; x < w; ++x) d[x] = bit(x) ? 255 : 0;
            else
                return false;
            return true;
        case ie8g:
            if (To == ie16g)
                for (int x = 0; x < w; ++x) StoreWord(d + 2 * x, s[x] * 257u);
            else if (To == ie32f)
                for (int x = 0; x < w; ++x) StoreFloat(d + 4 * x, s[x] / 255.0);
            else
                return false;
            return true;
        case ie16g:
            // 16-bit grey to 8-bit keeps the high byte of the word, exactly as DecodeRow does when
            // there is no stretch.
            if (To == ie8g)
                for (int x = 0; x < w; ++x) d[x] = s[2 * x + 1];
            else if (To == ie32f)
                for (int x = 0; x < w; ++x) StoreFloat(d + 4 * x, LoadWord(s + 2 * x) / 65535.0);
            else if (To == ie48RGB)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c) std::memcpy(d + 6 * x + 2 * c, s + 2 * x, 2);
            else
                return false;
            return true;
        case ie32f:
            if (To == ie8g)
                for (int x = 0; x < w; ++x) d[x] = uint8_t(ScaleFloat(LoadFloat(s + 4 * x), 255));
            else if (To == ie16g)
                for (int x = 0; x < w; ++x)
                    StoreWord(d + 2 * x, ScaleFloat(LoadFloat(s + 4 * x), 65535));
            else if (To == ie48RGB)
                for (int x = 0; x < w; ++x) {
                    const uint32_t v = ScaleFloat(LoadFloat(s + 4 * x), 65535);
                    for (int c = 0; c < 3; ++c) StoreWord(d + 6 * x + 2 * c, v);
                }
            else
                return false;
            return true;
        case ie48RGB:
            if (To == ie16g)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = s + 6 * x;
                    // The weights add up to 1000, so 16-bit white stays at 65535. The largest
                    // product, 65535 * 713, still fits in 32 bits.
                    StoreWord(d + 2 * x, (LoadWord(p) * 212u + LoadWord(p + 2) * 713u +
                                          LoadWord(p + 4) * 75u) /
                                             1000u);
                }
            else if (To == ie32f)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = s + 6 * x;
                    StoreFloat(d + 4 * x, (LoadWord(p) * 0.2126 + LoadWord(p + 2) * 0.7152 +
                                           LoadWord(p + 4) * 0.0722) /
                                              65535.0);
                }
            else
                return false;
            return true;
        default:
            return false;
    }
}

// The standard 8 x 8 ordered-dither matrix.
constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

void SetBit(uint8_t* row, int x, bool white) {
    // The same bit order as the readers: x = 0 is bit 0x80 of the first byte.
    const uint8_t m = uint8_t(0x80 >> (x & 7));
    if (white)
        row[x >> 3] |= m;
    else
        row[x >> 3] &= uint8_t(~m);
}

// Any picture to black and white by Method into Dst (allocated ie1g at the same size).
void ToBilevel(const TIEBitmap& Src, TIEBitmap& Dst, TIEDitherMethod Method,
               const TStretch& Stretch) {
    const int w = Src.Width(), h = Src.Height();
    std::vector<TRGB> rgb(static_cast<size_t>(w));
    if (Method == ieOrdered) {
        for (int y = 0; y < h; ++y) {
            DecodeRow(Src, y, rgb.data(), Stretch);
            uint8_t* d = Dst.GetScanLine(y);
            for (int x = 0; x < w; ++x)
                SetBit(d, x, kBayer8[x & 7][y & 7] < IEGreyTruncated(rgb[size_t(x)]) / 4);
        }
    } else if (Method == ieDithering) {
        // Floyd-Steinberg error diffusion around the middle grey.
        std::vector<int> err(size_t(w) + 2, 0), next(size_t(w) + 2, 0);
        for (int y = 0; y < h; ++y) {
            DecodeRow(Src, y, rgb.data(), Stretch);
            uint8_t* d = Dst.GetScanLine(y);
            // The row below starts from zero. Otherwise errors from two rows above would leak into
            // it.
            std::fill(next.begin(), next.end(), 0);
            for (int x = 0; x < w; ++x) {
                const int v = IEGreyTruncated(rgb[size_t(x)]) + err[size_t(x) + 1] / 16;
                const bool white = v >= 128;
                SetBit(d, x, white);
                const int e = v - (white ? 255 : 0);
                // This is the Floyd-Steinberg split of 7, 3, 5 and 1 sixteenths: right, below
                // left, below, and below right.
                err[size_t(x) + 2] += e * 7;
                next[size_t(x)] += e * 3;
                next[size_t(x) + 1] += e * 5;
                next[size_t(x) + 2] += e;
            }
            // After the swap, the errors gathered for the row below become the ones read for the
            // next row.
            std::swap(err, next);
        }
    } else {
        // Threshold: the grey of the picture's average colour.
        uint64_t sum[3] = {0, 0, 0};
        for (int y = 0; y < h; ++y) {
            DecodeRow(Src, y, rgb.data(), Stretch);
            for (const TRGB& c : rgb) {
                sum[0] += c.r;
                sum[1] += c.g;
                sum[2] += c.b;
            }
        }
        // The threshold is the grey of the mean colour, with each channel averaged separately. A
        // 64-bit count and 64-bit sums keep large pictures from overflowing.
        const uint64_t n = uint64_t(w) * uint64_t(h);
        const int t = IEGreyTruncated(
            CreateRGB(uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n)));
        for (int y = 0; y < h; ++y) {
            DecodeRow(Src, y, rgb.data(), Stretch);
            uint8_t* d = Dst.GetScanLine(y);
            // Pixels whose grey is at or above the threshold become white.
            for (int x = 0; x < w; ++x) SetBit(d, x, IEGreyTruncated(rgb[size_t(x)]) >= t);
        }
    }
}

}  // namespace

// ---- TIEBitmap::SetPixelFormat -----------------------------------------------------------

void TIEBitmap::SetPixelFormat(TIEPixelFormat Value) {
    // Conversion is skipped when the format is unchanged, when the value is not a valid format, or
    // when the picture has no pixels.
    if (Value == fPixelFormat || Value == ienull || Value >= kPixelFormatCount || IsEmpty()) return;
    ConvertPixelFormat(Value);
}

// The method relies on the picture being non-empty, which SetPixelFormat checks, and on Value
// being a valid format other than the current one.
void TIEBitmap::ConvertPixelFormat(TIEPixelFormat Value) {
    // The pixels move to a holder; this picture is reallocated in the new format. The alpha
    // channel and the colour profile stay where they are.
    std::unique_ptr<TIEBitmap> alpha = std::move(fAlphaChannel);
    TIEBitmap src;
    src.fMinFileSize = fMinFileSize;
    // After the switch, src holds the old pixels and settings, while this picture is left free to
    // be allocated again.
    SwitchTo(src);
    const bool wasFull = src.fFull;
    // If allocation fails, the old pixels and the alpha channel are put back, so the picture stays
    // as it was.
    if (!Allocate(src.fWidth, src.fHeight, Value)) {
        src.SwitchTo(*this);
        fAlphaChannel = std::move(alpha);
        return;
    }
    fAlphaChannel = std::move(alpha);

    TStretch stretch;
    if ((src.fPixelFormat == ie8g || src.fPixelFormat == ie16g) && fBlackValue != fWhiteValue) {
        stretch.On = true;
        stretch.Black = fBlackValue;
        stretch.White = fWhiteValue;
    }
    // CMYK and L*a*b* reach every format but ie24RGB through ie24RGB.
    if ((src.fPixelFormat == ieCMYK || src.fPixelFormat == ieCIELab) && Value != ie24RGB)
        src.ConvertPixelFormat(ie24RGB);

    const int w = fWidth, h = fHeight;
    if (Value == ie1g) {
        ToBilevel(src, *this, fDefaultDitherMethod, stretch);
    } else if (Value == ie8p && src.fPixelFormat == ie1g) {
        // Index 0 is black and index 1 is white, which matches the bit values copied below.
        SetPalette(0, TRGB{0, 0, 0});
        SetPalette(1, TRGB{255, 255, 255});
        fPaletteUsed = 2;
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = src.GetScanLine(y);
            uint8_t* d = GetScanLine(y);
            for (int x = 0; x < w; ++x) d[x] = (s[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
        }
    } else if (Value == ie8p && src.fPixelFormat == ie8g && !stretch.On &&
               src.fPaletteUsed >= 256) {
        // A grey ramp keeps every grey exactly.
        for (int i = 0; i < 256; ++i) SetPalette(i, TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
        fPaletteUsed = 256;
        for (int y = 0; y < h; ++y) std::memcpy(GetScanLine(y), src.GetScanLine(y), size_t(w));
    } else if (Value == ie8p) {
        // The source's palette size is set before quantizing, so it serves as the starting value
        // for IEConvertToPalette.
        fPaletteUsed = src.fPaletteUsed;
        if (src.fPixelFormat != ie24RGB) {
            TIEBitmap rgb;
            rgb.fMinFileSize = fMinFileSize;
            // If the intermediate RGB copy cannot be allocated, the new storage is released and
            // the original pixels return.
            if (!DecodeInto24(src, rgb, stretch)) {
                FreeImage(false);
                src.SwitchTo(*this);
                return;
            }
            IEConvertToPalette(rgb, *this);
        } else {
            IEConvertToPalette(src, *this);
        }
    } else {
        std::vector<TRGB> rgb(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = src.GetScanLine(y);
            uint8_t* d = GetScanLine(y);
            // With a stretch set, the precise direct path is skipped, so that the black and white
            // points are applied. Pairs that have no direct rule go through 8-bit RGB instead.
            if (stretch.On || !DirectRow(src.fPixelFormat, Value, s, d, w)) {
                DecodeRow(src, y, rgb.data(), stretch);
                EncodeRow(rgb.data(), Value, d, w);
            }
        }
    }
    // The stretch is now part of the pixels. The points are cleared so that a later conversion
    // does not stretch the pixels a second time.
    if (stretch.On) fBlackValue = fWhiteValue = 0;
    // A channel that was full stays full when it only changed its depth.
    fFull = wasFull && (Value == ie8g || Value == ie16g || Value == ie32f || Value == ie1g) &&
            (src.fPixelFormat == ie1g || src.fPixelFormat == ie8g || src.fPixelFormat == ie16g ||
             src.fPixelFormat == ie32f);
    // Changed() runs only after a conversion that succeeded. Both early returns above leave the
    // picture untouched.
    Changed();
}

// Uses the same black and white point rule as ConvertPixelFormat, but writes into Dst and leaves
// Src unchanged. Returns false for an empty Src or when Dst cannot be allocated.
bool IECopyAsRGB24(const TIEBitmap& Src, TIEBitmap& Dst) {
    TStretch stretch;
    const TIEPixelFormat pf = Src.PixelFormat();
    if ((pf == ie8g || pf == ie16g) && Src.BlackValue() != Src.WhiteValue()) {
        stretch.On = true;
        stretch.Black = Src.BlackValue();
        stretch.White = Src.WhiteValue();
    }
    return DecodeInto24(Src, Dst, stretch);
}

}  // namespace tessaly
