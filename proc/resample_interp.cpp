/*
 * Resamples a picture by linear or Catmull-Rom interpolation, or reduces it to a 1-bit picture by
 * block projection. Interpolate picks the sample type and channel count from S's pixel format.
 * InterpolateT builds one tap table per axis with BuildTaps, then for each destination row sums 4
 * x 4 weighted source pixels in 64-bit fixed point. ProjectToBits marks, for each destination row,
 * the source columns holding a pixel that counts, then sets a bit for each destination column
 * whose block has a mark.
 */
#include "proc/resample_interp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace tessaly {

namespace {

// Weights carry 12 fraction bits, so kOne (4096) is weight 1.0. A horizontal weight times a
// vertical one carries 24 bits, which InterpolateT shifts away.
constexpr int kBits = 12;
constexpr int32_t kOne = 1 << kBits;

// Taps of one destination position: up to 4 source indexes with fixed-point weights that sum
// to kOne exactly.
struct TTaps {
    int32_t Index[4];
    int32_t Weight[4];
};

// The kernel is 1 at 0, 0 at every other integer, and negative between 1 and 2, so cubic results
// can overshoot the sample range.
double CatmullRom(double t) {
    t = std::fabs(t);
    if (t < 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
    if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
    return 0;
}

std::vector<TTaps> BuildTaps(int src, int dst, TResampleFilter f) {
    std::vector<TTaps> taps(static_cast<size_t>(dst));
    for (int i = 0; i < dst; ++i) {
        double pos;
        // Corners are aligned, e.g. src 4, dst 7: i 3 gives 3 * 3 / 6 = 1.5. A single destination
        // pixel takes the centre.
        if (f == rfFastLinear)
            pos = dst > 1 ? double(i) * (src - 1) / (dst - 1) : (src - 1) / 2.0;
        else
            pos = (i + 0.5) * src / dst - 0.5;
        // Clamping stops edge positions from extrapolating. For example, src 2, dst 4 gives i 0 at
        // 0.5 * 2 / 4 - 0.5 = -0.25, which becomes 0, so that pixel copies source pixel 0.
        pos = std::clamp(pos, 0.0, double(src - 1));
        const int base = int(std::floor(pos));
        const double t = pos - base;
        TTaps& tp = taps[size_t(i)];
        double w[4];
        if (f == rfBicubic) {
            // Tap k lies at base + k - 1. For t 0.5 the weights are -0.0625, 0.5625, 0.5625 and
            // -0.0625, which is -256, 2304, 2304 and -256 in fixed point.
            for (int k = 0; k < 4; ++k) w[k] = CatmullRom(t - (k - 1));
        } else {
            w[0] = w[3] = 0;
            w[1] = 1 - t;
            w[2] = t;
        }
        int32_t sum = 0;
        for (int k = 0; k < 4; ++k) {
            // Indexes past an edge repeat the border pixel. The linear filters give taps 0 and 3
            // weight 0.
            tp.Index[k] = std::clamp(base + k - 1, 0, src - 1);
            tp.Weight[k] = int32_t(std::lround(w[k] * kOne));
            sum += tp.Weight[k];
        }
        tp.Weight[1] += kOne - sum;  // the rounding rest goes to the nearer centre tap
    }
    return taps;
}

template <typename T, int C>
void InterpolateT(const TIEBitmap& S, TIEBitmap& D, TResampleFilter f) {
    const std::vector<TTaps> xt = BuildTaps(S.Width(), D.Width(), f);
    const std::vector<TTaps> yt = BuildTaps(S.Height(), D.Height(), f);
    constexpr int64_t maxv = std::numeric_limits<T>::max();
    // 2^23 is half of the 24-bit scale, so the shift rounds to nearest.
    constexpr int64_t half = int64_t(1) << (2 * kBits - 1);
    for (int y = 0; y < D.Height(); ++y) {
        const TTaps& ty = yt[size_t(y)];
        const T* rows[4];
        for (int k = 0; k < 4; ++k)
            rows[k] = reinterpret_cast<const T*>(S.GetScanLine(ty.Index[k]));
        T* dst = reinterpret_cast<T*>(D.GetScanLine(y));
        for (int x = 0; x < D.Width(); ++x) {
            const TTaps& tx = xt[size_t(x)];
            for (int c = 0; c < C; ++c) {
                int64_t sum = 0;
                for (int ky = 0; ky < 4; ++ky) {
                    // This skips the zero-weight rows of the linear filters. Their row pointers
                    // are still valid because the indexes were clamped.
                    if (!ty.Weight[ky]) continue;
                    int64_t row = 0;
                    for (int kx = 0; kx < 4; ++kx)
                        row += int64_t(tx.Weight[kx]) * rows[ky][size_t(tx.Index[kx]) * C + c];
                    sum += row * ty.Weight[ky];
                }
                // Arithmetic shift: negative cubic overshoot rounds down and clamps to 0.
                dst[size_t(x) * C + c] =
                    T(std::clamp<int64_t>((sum + half) >> (2 * kBits), 0, maxv));
            }
        }
    }
}

// Whether a pixel counts for the projection: all channels below 128 (dark) or above 128.
template <bool Dark>
bool Counts(const uint8_t* p, int channels) {
    for (int c = 0; c < channels; ++c)
        if (Dark ? p[c] >= 128 : p[c] <= 128) return false;
    return true;
}

}  // namespace

// Any other pixel format leaves D unwritten.
void Interpolate(const TIEBitmap& S, TIEBitmap& D, TResampleFilter f) {
    switch (S.PixelFormat()) {
        case ie24RGB:
            InterpolateT<uint8_t, 3>(S, D, f);
            break;
        case ie8g:
            InterpolateT<uint8_t, 1>(S, D, f);
            break;
        case ie48RGB:
            InterpolateT<uint16_t, 3>(S, D, f);
            break;
        case ie16g:
            InterpolateT<uint16_t, 1>(S, D, f);
            break;
        default:
            break;
    }
}

void ProjectToBits(const TIEBitmap& S, TIEBitmap& D, bool BlackIfAnyDark) {
    const int W = S.Width(), H = S.Height(), w = D.Width(), h = D.Height();
    // Source block of destination position i: [i * n / m, max(that + 1, (i + 1) * n / m)).
    const auto block = [](int i, int n, int m, int& a, int& b) {
        // For n 10 and m 4 the blocks are [0,2), [2,5), [5,7) and [7,10). When enlarging, a + 1
        // keeps at least one row: n 2, m 4, i 1 gives [0,1).
        a = int(int64_t(i) * n / m);
        b = std::max(a + 1, int(int64_t(i + 1) * n / m));
    };
    std::vector<uint8_t> hit(
        static_cast<size_t>(W));  // per source column: some pixel of the block counts
    std::vector<uint8_t> pix(4);
    for (int y = 0; y < h; ++y) {
        int y0, y1;
        block(y, H, h, y0, y1);
        std::fill(hit.begin(), hit.end(), 0);
        for (int sy = y0; sy < y1; ++sy) {
            const uint8_t* row = S.GetScanLine(sy);
            for (int x = 0; x < W; ++x) {
                int channels = 1;
                switch (S.PixelFormat()) {
                    case ie1g:
                        // ie1g packs 8 pixels per byte, most significant bit first. A set bit is
                        // read as 255.
                        pix[0] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                        break;
                    case ie16g:
                        // Only the second byte of each two-byte sample is tested.
                        pix[0] = row[size_t(x) * 2 + 1];
                        break;
                    case ie24RGB:
                        std::memcpy(pix.data(), row + size_t(x) * 3, 3);
                        channels = 3;
                        break;
                    default:
                        pix[0] = row[x];
                        break;
                }
                // A value of exactly 128 counts in neither mode.
                if (BlackIfAnyDark ? Counts<true>(pix.data(), channels)
                                   : Counts<false>(pix.data(), channels))
                    hit[size_t(x)] = 1;
            }
        }
        uint8_t* dst = D.GetScanLine(y);
        // The row is cleared first because bits are only ever set in it, never cleared.
        std::memset(dst, 0, size_t(D.RowLen()));
        for (int x = 0; x < w; ++x) {
            int x0, x1;
            block(x, W, w, x0, x1);
            // Checks whether any source column of the block had a pixel that counts.
            const bool any = std::find(hit.begin() + x0, hit.begin() + x1, 1) != hit.begin() + x1;
            // ie1g: a set bit is white.
            const bool white = BlackIfAnyDark ? !any : any;
            if (white) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
}

}  // namespace tessaly
