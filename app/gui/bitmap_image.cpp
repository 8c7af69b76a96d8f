/*
 * Converts a picture in any of the supported pixel formats into a 32-bit QImage for display,
 * sampling it down by picking the nearest pixel when asked. BitmapToQImage walks the output rows
 * and reads each sampled source row once. It turns each sampled pixel into a QRgb, inline for
 * 24-bit rows and through PixelAt for every other format. An 8-bit alpha plane of the same size is
 * then merged into the top byte of each pixel.
 */
#include "app/gui/bitmap_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tessaly {
namespace {

// Rounds first, then pins the result to 0..255: 254.6 becomes 255 and -3.2 becomes 0.
uint8_t Clamp8(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// CIE L*a*b* (D65) to sRGB, enough for showing such a picture on screen.
QRgb LabToRgb(const TCIELab& p) {
    // L is stored on 0..255 and is rescaled to 0..100 here; a and b are used as stored.
    double L = p.l * 100.0 / 255.0, a = p.a, b = p.b;
    double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    auto finv = [](double t) {
        // Inverse of the Lab companding: the cube above the 6/29 breakpoint, the linear segment
        // below it.
        return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29);
    };
    // X and Z are scaled by the D65 white point; the next lines apply the linear sRGB matrix.
    double X = 0.95047 * finv(fx), Y = finv(fy), Z = 1.08883 * finv(fz);
    double rl = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
    double gl = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
    double bl = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
    auto gamma = [](double c) {
        c = std::clamp(c, 0.0, 1.0);
        return 255 * (c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055);
    };
    return qRgb(Clamp8(gamma(rl)), Clamp8(gamma(gl)), Clamp8(gamma(bl)));
}

QRgb PixelAt(const TIEBitmap& bmp, const uint8_t* row, int x) {
    switch (bmp.PixelFormat()) {
        case ie1g:
            // One bit per pixel, most significant bit first. Pixel 10 is bit 0x80 >> 2 of byte 1,
            // and a set bit shows white.
            return (row[x >> 3] & (0x80 >> (x & 7))) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        case ie8p: {
            TRGB c = bmp.GetPalette(row[x]);
            return qRgb(c.r, c.g, c.b);
        }
        case ie8g:
            return qRgb(row[x], row[x], row[x]);
        case ie16g: {
            uint16_t v;
            std::memcpy(&v, row + 2 * x, 2);
            // Keeps the high byte of the 16-bit value, as read in the host's byte order.
            return qRgb(v >> 8, v >> 8, v >> 8);
        }
        case ie24RGB: {
            const uint8_t* p = row + 3 * x;
            return qRgb(p[2], p[1], p[0]);
        }
        case ie32RGB: {
            const uint8_t* p = row + 4 * x;
            return qRgb(p[2], p[1], p[0]);
        }
        case ie32f: {
            float f;
            std::memcpy(&f, row + 4 * x, 4);
            // Float grey is taken as 0..1 and scaled to 0..255; NaN and infinities show black.
            uint8_t v = std::isfinite(f) ? Clamp8(f * 255.0) : 0;
            return qRgb(v, v, v);
        }
        case ieCMYK: {
            // Stored inverted: 255 means no ink.
            const uint8_t* p = row + 4 * x;
            // Each of the first three values is scaled by the fourth: p[0] 255 with p[3] 128 gives
            // 128, and p[3] 0 gives black.
            return qRgb(p[0] * p[3] / 255, p[1] * p[3] / 255, p[2] * p[3] / 255);
        }
        case ie48RGB: {
            uint16_t w[3];
            std::memcpy(w, row + 6 * x, 6);
            return qRgb(w[0] >> 8, w[1] >> 8, w[2] >> 8);
        }
        case ieCIELab: {
            TCIELab lab;
            std::memcpy(&lab, row + 3 * x, 3);
            return LabToRgb(lab);
        }
        default:
            return qRgb(0, 0, 0);
    }
}

}  // namespace

QImage BitmapToQImage(const TIEBitmap& Bitmap, int MaxSide) {
    const int w = Bitmap.Width(), h = Bitmap.Height();
    if (w <= 0 || h <= 0 || Bitmap.PixelFormat() == ienull) return {};
    // Sampling step: keep at least 2 * MaxSide pixels on the longer side so that the
    // final smooth scaling still has detail to work with.
    int step = 1;
    // Example: a 6000x4000 picture with MaxSide 256 gives step 6000/512 = 11, so the output is
    // 545x363.
    if (MaxSide > 0) step = std::max(1, std::max(w, h) / (2 * MaxSide));
    const int ow = std::max(1, w / step), oh = std::max(1, h / step);
    const TIEBitmap* alpha = Bitmap.GetAlphaChannelOpt();
    // The alpha plane is used only when it matches the picture's size and is 8-bit grey; otherwise
    // the image is opaque RGB32.
    const bool hasAlpha =
        alpha && alpha->Width() == w && alpha->Height() == h && alpha->PixelFormat() == ie8g;
    QImage out(ow, oh, hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull()) return {};
    std::vector<int> xs(static_cast<size_t>(ow));
    // The source columns are worked out once for all rows; min keeps the last one inside the
    // picture.
    for (int x = 0; x < ow; ++x) xs[size_t(x)] = std::min(w - 1, x * step);
    for (int y = 0; y < oh; ++y) {
        const int sy = std::min(h - 1, y * step);
        const uint8_t* row = Bitmap.GetScanLine(sy);
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        // 24-bit rows are read inline, in the same way as PixelAt's ie24RGB case, without the
        // switch for each pixel.
        if (Bitmap.PixelFormat() == ie24RGB) {
            for (int x = 0; x < ow; ++x) {
                const uint8_t* p = row + 3 * xs[size_t(x)];
                dst[x] = qRgb(p[2], p[1], p[0]);
            }
        } else {
            for (int x = 0; x < ow; ++x) dst[x] = PixelAt(Bitmap, row, xs[size_t(x)]);
        }
        if (hasAlpha) {
            const uint8_t* a = alpha->GetScanLine(sy);
            // The alpha byte replaces the top byte of each pixel. ARGB32 is not premultiplied, so
            // the colour bits stay as they were read.
            for (int x = 0; x < ow; ++x)
                dst[x] = (dst[x] & 0x00FFFFFFu) | (QRgb(a[xs[size_t(x)]]) << 24);
        }
    }
    return out;
}

}  // namespace tessaly
