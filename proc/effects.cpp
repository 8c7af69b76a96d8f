// The colour effects of TPictureProc: grey, sepia and negative. The alpha channel is never
// touched.
#include <cstring>
#include <vector>

#include "image/global_settings.h"
#include "image/pixel_convert.h"
#include "proc/picture_proc.h"
#include "proc/resample.h"

namespace tessaly {

// Returns false when there is no picture or it is empty. Any other pixel format is converted to
// ie24RGB through IECopyAsRGB24, and the colour profile is carried over to the converted copy.
// Success means the picture is now ie24RGB, so the callers can step three bytes per pixel over
// each scan line.
bool TPictureProc::PrepareFor24Bit() {
    TIEBitmap* bmp = fAttachedIEBitmap;
    if (!bmp || bmp->IsEmpty()) return false;
    if (bmp->PixelFormat() == ie24RGB) return true;
    TIEBitmap rgb;
    if (!IECopyAsRGB24(*bmp, rgb)) return false;
    // Pixels only; the picture keeps its alpha channel.
    rgb.ColorProfile() = bmp->ColorProfile();
    bmp->AssignImage(rgb);
    return bmp->PixelFormat() == ie24RGB;
}

// The row is counted from 1, so the last row always reports 100. The product is taken in 64 bits.
// With 200 rows, row 0 gives 1 * 100 / 200 = 0 and row 199 gives 100.
static void Report(const std::function<void(int)>& progress, int row, int rows) {
    if (progress) progress(int(int64_t(row + 1) * 100 / rows));
}

void TPictureProc::ConvertToGray() {
    if (!PrepareFor24Bit()) return;
    TIEBitmap& b = *fAttachedIEBitmap;
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.GetScanLine(y);
        // All three bytes receive the same grey value, so the pixel keeps its ie24RGB layout while
        // showing no colour.
        for (int x = 0; x < b.Width(); ++x, p += 3)
            p[0] = p[1] = p[2] = IEGreyTruncated(TRGB{p[0], p[1], p[2]});
        Report(OnProgress, y, b.Height());
    }
    Finish();
}

void TPictureProc::ConvertToSepia(int Depth) {
    if (!PrepareFor24Bit()) return;
    TIEBitmap& b = *fAttachedIEBitmap;
    // Only the low 8 bits of Depth are used. For example, 300 becomes 44 and -1 becomes 255.
    const int d = Depth & 0xFF;
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.GetScanLine(y);
        for (int x = 0; x < b.Width(); ++x, p += 3) {
            // The mean of the three bytes becomes p[0]; p[1] and p[2] are raised by d and 2 * d
            // and capped at 255. For example, v 100 with d 40 gives 100, 140, 180, while v 200
            // gives 200, 240, 255.
            const int v = (p[0] + p[1] + p[2]) / 3;
            p[0] = uint8_t(v);
            p[1] = uint8_t(v + d > 255 ? 255 : v + d);
            p[2] = uint8_t(v + 2 * d > 255 ? 255 : v + 2 * d);
        }
        Report(OnProgress, y, b.Height());
    }
    Finish();
}

// Negative of a CMYK or CIELab row: to RGB, invert, back, through the row converter.
static void NegativeThroughRGB(uint8_t* row, int width, TIECMSColorSpace space, int bytes,
                               std::vector<uint8_t>& rgb, std::vector<uint8_t>& in) {
    // The row is copied into in before the first conversion, because the second conversion writes
    // back over row. The caller passes rgb and in for every row, so their storage is reused.
    auto convert = IEGlobalSettings().ConvertColorFunction;
    in.assign(row, row + size_t(width) * bytes);
    rgb.assign(size_t(width) * 3, 0);
    convert(in.data(), space, rgb.data(), iecmsBGR, width, nullptr);
    for (uint8_t& v : rgb) v = uint8_t(255 - v);
    convert(rgb.data(), iecmsBGR, row, space, width, nullptr);
}

void TPictureProc::Negative() {
    TIEBitmap* bmp = fAttachedIEBitmap;
    if (!bmp || bmp->IsEmpty()) return;
    TIEBitmap& b = *bmp;
    const int W = b.Width();
    std::vector<uint8_t> rgb, in;
    // A palette picture is inverted by changing its palette entries, not its pixel indexes. This
    // case reports no progress.
    if (b.PixelFormat() == ie8p) {
        for (int i = 0; i < b.GetPaletteLength(); ++i) {
            TRGB c = b.GetPalette(i);
            c = TRGB{uint8_t(255 - c.b), uint8_t(255 - c.g), uint8_t(255 - c.r)};
            b.SetPalette(i, c);
        }
        Finish();
        return;
    }
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.GetScanLine(y);
        switch (b.PixelFormat()) {
            case ie1g:
                // Eight pixels are packed per byte. For example, W 10 gives 2 bytes, and the
                // padding bits of the last byte flip too.
                for (int i = 0; i < (W + 7) / 8; ++i) p[i] = uint8_t(~p[i]);
                break;
            case ie8g:
            case ie24RGB:
                for (size_t i = 0; i < size_t(W) * (b.PixelFormat() == ie8g ? 1 : 3); ++i)
                    p[i] = uint8_t(255 - p[i]);
                break;
            case ie16g:
            case ie48RGB: {
                const size_t n = size_t(W) * (b.PixelFormat() == ie16g ? 1 : 3);
                for (size_t i = 0; i < n; ++i) {
                    uint16_t v;
                    // memcpy reads and writes each 16-bit sample without requiring the row to be
                    // aligned for uint16_t.
                    std::memcpy(&v, p + 2 * i, 2);
                    v = uint16_t(65535 - v);
                    std::memcpy(p + 2 * i, &v, 2);
                }
                break;
            }
            case ie32f:
                for (int x = 0; x < W; ++x) {
                    float v;
                    std::memcpy(&v, p + size_t(x) * 4, 4);
                    // For example, 0 becomes 1 and 0.25 becomes 0.75.
                    v = 1.0f - v;
                    std::memcpy(p + size_t(x) * 4, &v, 4);
                }
                break;
            case ie32RGB:
                // Only the first three bytes of each 4-byte pixel are inverted; the fourth byte
                // stays as it is.
                for (int x = 0; x < W; ++x)
                    for (int c = 0; c < 3; ++c) p[4 * x + c] = uint8_t(255 - p[4 * x + c]);
                break;
            case ieCMYK:
                NegativeThroughRGB(p, W, iecmsCMYK, 4, rgb, in);
                break;
            case ieCIELab:
                NegativeThroughRGB(p, W, iecmsCIELab, 3, rgb, in);
                break;
            // Other pixel formats are left as they are, but progress is still reported and Finish
            // still runs.
            default:
                break;
        }
        Report(OnProgress, y, b.Height());
    }
    Finish();
}

}  // namespace tessaly
