// The standard conversion of any pixel format to ie24RGB, as the resampler and the colour
// effects need it. CMYK and CIELab go through the process-wide row converter, so they follow
// its profiles and formulas.
#include <algorithm>
#include <cstring>
#include <vector>

#include "image/global_settings.h"
#include "proc/resample.h"

namespace tessaly {

bool CopyAsRGB24(const TIEBitmap& Src, TIEBitmap& Dst) {
    const int W = Src.Width(), H = Src.Height();
    if (Src.IsEmpty() || !Dst.Allocate(W, H, ie24RGB)) return false;
    const TIEPixelFormat pf = Src.PixelFormat();
    // Grey pictures whose reader set a black and a white value are stretched to 0..255.
    const double black = Src.BlackValue(), white = Src.WhiteValue();
    const bool stretch = (pf == ie8g || pf == ie16g) && black != white;
    std::vector<uint8_t> scratch;
    for (int y = 0; y < H; ++y) {
        const uint8_t* s = Src.GetScanLine(y);
        uint8_t* d = Dst.GetScanLine(y);
        const auto grey = [&](int x, int v) { std::memset(d + size_t(x) * 3, v, 3); };
        switch (pf) {
            case ie1g:
                for (int x = 0; x < W; ++x) grey(x, (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0);
                break;
            case ie8p:
                for (int x = 0; x < W; ++x) {
                    const TRGB c = Src.GetPalette(s[x]);
                    std::memcpy(d + size_t(x) * 3, &c, 3);
                }
                break;
            case ie8g:
            case ie16g:
                for (int x = 0; x < W; ++x) {
                    int v = pf == ie8g ? s[x] : s[size_t(x) * 2 + 1];
                    if (stretch) {
                        const double raw = pf == ie8g ? s[x] : double(s[2 * x] | s[2 * x + 1] << 8);
                        const double t =
                            (std::clamp(raw, std::min(black, white), std::max(black, white)) -
                             black) /
                            (white - black);
                        v = int(t * 255);
                    }
                    grey(x, v);
                }
                break;
            case ie32f:
                for (int x = 0; x < W; ++x) {
                    float f;
                    std::memcpy(&f, s + size_t(x) * 4, 4);
                    // NaN and out-of-range values clamp to the ends.
                    const double v = f > 1 ? 255.0 : f > 0 ? double(f) * 255 : 0.0;
                    grey(x, int(v));
                }
                break;
            case ie48RGB:
                for (int x = 0; x < W; ++x) {
                    const uint8_t* p = s + size_t(x) * 6;
                    d[3 * x] = p[5];      // blue: high byte of the third word
                    d[3 * x + 1] = p[3];  // green
                    d[3 * x + 2] = p[1];  // red
                }
                break;
            case ie32RGB:
                for (int x = 0; x < W; ++x) std::memcpy(d + size_t(x) * 3, s + size_t(x) * 4, 3);
                break;
            case ieCMYK:
            case ieCIELab: {
                // The converter may change its input, so it gets a copy of the row.
                const size_t n = size_t(W) * (pf == ieCMYK ? 4 : 3);
                scratch.assign(s, s + n);
                IEGlobalSettings().ConvertColorFunction(scratch.data(),
                                                        pf == ieCMYK ? iecmsCMYK : iecmsCIELab, d,
                                                        iecmsBGR, W, nullptr);
                break;
            }
            case ie24RGB:
                std::memcpy(d, s, size_t(W) * 3);
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace tessaly
