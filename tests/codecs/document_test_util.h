// Helpers shared by the tests of the page writers (PDF, PostScript, SVG): small pictures
// made here, and comparison of a rendered page with the picture's pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "reference_tools.h"

namespace tessaly::testing {

// An ie24RGB picture of random colours in square cells of Cell pixels (1 = noise).
inline void MakeColourPicture(TIEBitmap& B, int W, int H, unsigned Seed, int Cell = 1) {
    B.Allocate(W, H, ie24RGB);
    std::mt19937 rng(Seed);
    std::vector<uint8_t> cells(size_t((W + Cell - 1) / Cell) * ((H + Cell - 1) / Cell) * 3);
    for (uint8_t& c : cells) c = uint8_t(rng());
    const int cw = (W + Cell - 1) / Cell;
    for (int y = 0; y < H; ++y) {
        uint8_t* row = B.GetScanLine(y);
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = cells[(size_t(y / Cell) * cw + x / Cell) * 3 + c];
    }
}

// An ie1g picture of random pixels.
inline void MakeBilevelPicture(TIEBitmap& B, int W, int H, unsigned Seed) {
    B.Allocate(W, H, ie1g);
    std::mt19937 rng(Seed);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) B.SetPixels_ie1g(x, y, rng() & 1);
}

// The picture's red, green, blue at (x, y) (ie1g: 0 or 255).
inline void PicturePixel(const TIEBitmap& B, int X, int Y, int Rgb[3]) {
    if (B.PixelFormat() == ie1g) {
        const int v = B.GetPixels_ie1g(X, Y) ? 255 : 0;
        Rgb[0] = Rgb[1] = Rgb[2] = v;
        return;
    }
    const uint8_t* row = B.GetScanLine(Y);
    Rgb[0] = row[3 * X + 2], Rgb[1] = row[3 * X + 1], Rgb[2] = row[3 * X];
}

// Compares a rendered page (P5 or P6) with the picture placed at (Left, Top), each picture
// pixel covering Scale x Scale device pixels; the centre device pixel of each cell is
// compared. MaxDiff is the largest difference allowed per sample (0 for lossless paths).
// Returns the largest difference found, or -1 when the render cannot hold the picture.
inline int RenderedDifference(const TRawImage& Page, const TIEBitmap& B, int Left, int Top,
                              int Scale) {
    if (Page.Width < Left + B.Width() * Scale || Page.Height < Top + B.Height() * Scale) return -1;
    int worst = 0;
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            int want[3];
            PicturePixel(B, x, y, want);
            const size_t px = size_t(Top + y * Scale + Scale / 2) * Page.Width +
                              size_t(Left + x * Scale + Scale / 2);
            for (int c = 0; c < 3; ++c) {
                const int got =
                    Page.Channels == 1 ? Page.Pixels[px] : Page.Pixels[px * 3 + size_t(c)];
                worst = std::max(worst, std::abs(got - want[c]));
            }
        }
    return worst;
}

// The page's pixel at (x, y) as red, green, blue (grey repeated).
inline std::array<int, 3> PagePixel(const TRawImage& Page, int X, int Y) {
    const size_t px = size_t(Y) * Page.Width + size_t(X);
    if (Page.Channels == 1) return {Page.Pixels[px], Page.Pixels[px], Page.Pixels[px]};
    return {Page.Pixels[px * 3], Page.Pixels[px * 3 + 1], Page.Pixels[px * 3 + 2]};
}

inline std::string FileText(const fs::path& P) {
    const std::vector<uint8_t> d = ReadFileBytes(P);
    return std::string(d.begin(), d.end());
}

}  // namespace tessaly::testing
