// The unsharp mask of TPictureProc. Integer arithmetic throughout (kernel weights in fixed
// point, the blur kept to 1/256 of a level), so every machine gives the same bytes.
#include "proc/sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "proc/picture_proc.h"

namespace tessaly {

namespace {

constexpr int kWeightBits = 14;

// A normalised Gaussian of standard deviation Sigma over -Reach..Reach, in fixed point: the
// weights sum to exactly 1 << kWeightBits (the rounding rest goes to the centre).
std::vector<int32_t> GaussianKernel(double Sigma, int& Reach) {
    Reach = std::max(1, int(std::ceil(3.0 * Sigma)));
    std::vector<double> w(size_t(2 * Reach + 1));
    double sum = 0;
    for (int i = -Reach; i <= Reach; ++i) sum += w[size_t(i + Reach)] = std::exp(-0.5 * i * i / (Sigma * Sigma));
    std::vector<int32_t> kernel(w.size());
    int32_t total = 0;
    for (size_t i = 0; i < w.size(); ++i) total += kernel[i] = int32_t(std::lround(w[i] / sum * (1 << kWeightBits)));
    kernel[size_t(Reach)] += (1 << kWeightBits) - total;
    return kernel;
}

// Rounds Value / 2^Bits to the nearest integer, halves away from zero.
int64_t RoundShift(int64_t Value, int Bits) {
    const int64_t half = int64_t(1) << (Bits - 1);
    return Value >= 0 ? (Value + half) >> Bits : -((-Value + half) >> Bits);
}

}  // namespace

TUnsharpMask UnsharpMaskForReduction(double Factor, double Amount) {
    TUnsharpMask mask;
    mask.Amount = Amount;
    mask.Radius = std::min(1.2, 0.35 + 0.15 * std::log2(std::max(1.0, Factor)));
    return mask;
}

void TPictureProc::UnsharpMask(const TUnsharpMask& Mask) {
    TIEBitmap* bmp = fAttachedIEBitmap;
    if (!bmp || bmp->IsEmpty() || Mask.Amount <= 0 || Mask.Radius <= 0) return;
    // Colour and grey pictures of 8 bits per sample; the alpha byte of ie32RGB stays.
    int bytes = 0, samples = 0;
    switch (bmp->PixelFormat()) {
        case ie24RGB: bytes = samples = 3; break;
        case ie32RGB: bytes = 4; samples = 3; break;
        case ie8g: bytes = samples = 1; break;
        default: return;
    }
    const int width = bmp->Width(), height = bmp->Height();
    int reach = 0;
    const std::vector<int32_t> kernel = GaussianKernel(Mask.Radius, reach);
    const size_t rowSamples = size_t(width) * size_t(samples);

    // Horizontal pass: the blurred rows in 1/256 of a level, edges repeated.
    std::vector<uint16_t> across(rowSamples * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bmp->GetScanLine(y);
        uint16_t* out = &across[size_t(y) * rowSamples];
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < samples; ++c) {
                int64_t sum = 0;
                for (int k = -reach; k <= reach; ++k) {
                    const int xx = std::clamp(x + k, 0, width - 1);
                    sum += int64_t(kernel[size_t(k + reach)]) * row[size_t(xx) * size_t(bytes) + size_t(c)];
                }
                out[size_t(x) * size_t(samples) + size_t(c)] = uint16_t(RoundShift(sum << 8, kWeightBits));
            }
    }
    // Vertical pass, then the mask applied row by row (the rows read above are all kept in
    // `across`, so writing the picture does not disturb the blur).
    const int64_t amount = std::lround(Mask.Amount * 256.0);
    const int64_t threshold = int64_t(Mask.Threshold) * 256;
    std::vector<uint16_t> blurred(rowSamples);
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < rowSamples; ++i) {
            int64_t sum = 0;
            for (int k = -reach; k <= reach; ++k) {
                const int yy = std::clamp(y + k, 0, height - 1);
                sum += int64_t(kernel[size_t(k + reach)]) * across[size_t(yy) * rowSamples + i];
            }
            blurred[i] = uint16_t(RoundShift(sum, kWeightBits));
        }
        uint8_t* row = bmp->GetScanLine(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < samples; ++c) {
                uint8_t& v = row[size_t(x) * size_t(bytes) + size_t(c)];
                const int64_t diff = int64_t(v) * 256 - blurred[size_t(x) * size_t(samples) + size_t(c)];
                if (diff < threshold && -diff < threshold) continue;
                v = uint8_t(std::clamp<int64_t>(v + RoundShift(diff * amount, 16), 0, 255));
            }
        if (OnProgress) OnProgress(int(int64_t(y + 1) * 100 / height));
    }
    Finish();
}

}  // namespace tessaly
