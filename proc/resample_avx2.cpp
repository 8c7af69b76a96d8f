// AVX2 loops of the 24-bit general filtered path. This file alone is compiled for AVX2; the
// callers ask ResampleHaveAVX2 first.
//
// Exact division, rounded as ResampleDivide rounds: half the weight sum, |ws| / 2, is added to
// the sum with the sum's sign (_mm_sign_epi32, which gives 0 for a sum of 0, where adding
// either way gives quotient 0), and the quotient of that is truncated. Every vector position
// has |sum| + |ws| / 2 < 2^24 and a weight sum 0 < |ws| < 2^24, so both are exact floats. If
// n / ws is an integer q the float quotient is exactly q. Otherwise the quotient lies at least
// 1 / |ws| away from the next integer away from zero, while the rounding error of the float
// division is below 2^-24 * |n / ws| < 1 / |ws|; truncating the float quotient therefore gives
// the truncated integer quotient. Clamping to 0..255 comes from the saturating packs.
//
// Where the sum's sign is not at hand, ws / 2 (half with the weight sum's sign) is added
// instead; this changes only quotients whose sum has the other sign than ws, and those are
// below 0.5 either way, so they truncate to 0 or a negative number and clamp to 0 as before.
//
// The horizontal loops multiply by a reciprocal instead of dividing, as a division takes
// several times a multiplication's time: x = sum + half is multiplied by r, the smallest
// float at or above 1 / |ws| (with the sign of ws), and the product truncated. This is exact
// for |x| < 2^21, which the horizontal pass's vector positions keep to. By symmetry take
// x = a >= 0, ws = b > 0 and q = floor(a / b). The product a * r is at least a / b >= q, and
// rounding it keeps it at or above q, an exact float. From above, r < (1 / b)(1 + 2^-22) and
// a / b <= q + 1 - 1 / b, so a * r < q + 1 - (1 - a * 2^-22) / b < q + 1 - 1 / (2b). The
// product rounds up to q + 1 only from within half a float step below it, at most
// 2^-24 (q + 1) <= 2^-24 (a + b) / b, which is less than 1 / (2b) as a + b < 2^23. So the
// rounded product lies in [q, q + 1) and truncates to q.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "proc/resample_fast.h"
#include "proc/resample_rows4.h"
#include "proc/resample_vertical_bytes.h"

namespace tessaly {

#if defined(TESSALY_SIMD) && defined(__AVX2__)

bool ResampleHaveAVX2() { return __builtin_cpu_supports("avx2"); }

void HorizontalLanesAVX2(TResampleDenseTable& Table) {
    Table.Lanes.assign(Table.Weights.size() * 4, 0);
    Table.Reciprocal.assign(size_t(Table.Positions), 0);
    Table.ByteOffset.assign(size_t(Table.Positions), 0);
    Table.ByteLanes.clear();
    for (int i = 0; i < Table.Positions; ++i) {
        if (!Table.Vector[size_t(i)]) continue;
        Table.Reciprocal[size_t(i)] = ResampleReciprocal(Table.WeightSum[size_t(i)]);
        const int32_t* w = Table.Weights.data() + Table.Offset[size_t(i)];
        int16_t* out = Table.Lanes.data() + size_t(Table.Offset[size_t(i)]) * 4;
        const int32_t taps = Table.Taps[size_t(i)];
        for (int32_t g = 0; g < taps / 4; ++g, out += 16) {
            for (int c = 0; c < 3; ++c) {
                out[2 * c] = int16_t(w[4 * g]);
                out[2 * c + 1] = int16_t(w[4 * g + 1]);
                out[8 + 2 * c] = int16_t(w[4 * g + 2]);
                out[8 + 2 * c + 1] = int16_t(w[4 * g + 3]);
            }
        }
        if (!Table.Narrow[size_t(i)]) continue;
        // Per group of 8 taps: lane 0 holds taps 0..3, lane 1 taps 4..7, each as
        // (w0 w1 w2 w3) for blue, green and red, then 4 zero bytes.
        const int32_t count = Table.Count[size_t(i)];
        Table.ByteOffset[size_t(i)] = int32_t(Table.ByteLanes.size() / 32);
        for (int32_t g = 0; g < (count + 7) / 8; ++g) {
            for (int lane = 0; lane < 2; ++lane) {
                for (int c = 0; c < 3; ++c) {
                    for (int t = 0; t < 4; ++t) {
                        const int32_t k = 8 * g + 4 * lane + t;
                        Table.ByteLanes.push_back(int8_t(k < count ? w[k] : 0));
                    }
                }
                Table.ByteLanes.insert(Table.ByteLanes.end(), 4, 0);
            }
        }
    }
}

void HorizontalRowAVX2(const uint8_t* In, uint8_t* Out, const TResampleDenseTable& Table) {
    // Lane 0 spreads pixels 0 and 1 of a group to (b0 b1 g0 g1 r0 r1 0 0) as 16-bit values,
    // lane 1 pixels 2 and 3.
    const __m256i spread =
        _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, 6, -1, 9, -1, 7,
                         -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
    for (int i = 0; i < Table.Positions; ++i) {
        if (!Table.Vector[size_t(i)]) {
            HorizontalPixelScalar(In, Out, Table, i);
            continue;
        }
        const uint8_t* p = In + size_t(Table.First[size_t(i)]) * 3;
        const __m256i* w = reinterpret_cast<const __m256i*>(Table.Lanes.data() +
                                                            size_t(Table.Offset[size_t(i)]) * 4);
        const int groups = Table.Taps[size_t(i)] / 4;
        __m256i acc = _mm256_setzero_si256();
        for (int g = 0; g < groups; ++g, p += 12) {
            const __m256i px =
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            acc = _mm256_add_epi32(
                acc, _mm256_madd_epi16(_mm256_shuffle_epi8(px, spread), _mm256_loadu_si256(w + g)));
        }
        const int32_t ws = Table.WeightSum[size_t(i)];
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sum = _mm_add_epi32(sum, _mm_sign_epi32(_mm_set1_epi32(std::abs(ws) / 2), sum));
        const __m128 q = _mm_mul_ps(_mm_cvtepi32_ps(sum), _mm_set1_ps(Table.Reciprocal[size_t(i)]));
        const __m128i v16 = _mm_packs_epi32(_mm_cvttps_epi32(q), _mm_setzero_si128());
        const uint32_t bgr = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v16, v16)));
        std::memcpy(Out + size_t(i) * 3, &bgr, 3);
    }
}

void HorizontalRows4AVX2(const uint8_t* const* In, uint8_t* const* Out,
                         const TResampleDenseTable& Table) {
    // The 8-bit products of taps 2k, 2k + 1 summed to 16 bits (exact for Narrow weights), and
    // those pairs summed to 32 bits.
    const __m256i ones = _mm256_set1_epi16(1);
    HorizontalRows4(In, Out, Table, [ones](__m256i acc, __m256i px, __m256i w) {
        return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(px, w), ones));
    });
}

void VerticalRowAVX2(const uint8_t* const* Rows, uint8_t* Out, int Width, int R,
                     const TResampleDenseTable& Table) {
    // The 8-bit products of rows 2k, 2k + 1 summed to 16 bits (exact for Narrow weights),
    // and those pairs summed to 32 bits.
    const __m256i ones = _mm256_set1_epi16(1);
    const size_t x =
        Table.Narrow[size_t(R)]
            ? VerticalBytes(Rows, Out, Width, R, Table,
                            [ones](__m256i acc, __m256i px, __m256i w) {
                                return _mm256_add_epi32(
                                    acc, _mm256_madd_epi16(_mm256_maddubs_epi16(px, w), ones));
                            })
            : 0;
    VerticalRowFromAVX2(Rows, Out, Width, R, Table, x);
}

void VerticalRowFromAVX2(const uint8_t* const* Rows, uint8_t* Out, int Width, int R,
                         const TResampleDenseTable& Table, size_t X) {
    const int32_t first = Table.First[size_t(R)];
    const int32_t count = Table.Count[size_t(R)];
    const int32_t* w = Table.Weights.data() + Table.Offset[size_t(R)];
    const int32_t ws = Table.WeightSum[size_t(R)];
    const size_t bytes = size_t(Width) * 3;
    const __m256 div = _mm256_set1_ps(float(ws));
    const __m256i half = _mm256_set1_epi32(std::abs(ws) / 2);
    size_t x = X;
    for (; x + 16 <= bytes; x += 16) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int32_t k = 0; k < count; k += 2) {
            const bool pair = k + 1 < count;
            const __m256i a = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(Rows[first + k] + x)));
            const __m256i b = pair ? _mm256_cvtepu8_epi16(_mm_loadu_si128(
                                         reinterpret_cast<const __m128i*>(Rows[first + k + 1] + x)))
                                   : _mm256_setzero_si256();
            const __m256i wp = _mm256_set1_epi32(
                int32_t(uint32_t(uint16_t(w[k])) | uint32_t(uint16_t(pair ? w[k + 1] : 0)) << 16));
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wp));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wp));
        }
        lo = _mm256_add_epi32(lo, _mm256_sign_epi32(half, lo));
        hi = _mm256_add_epi32(hi, _mm256_sign_epi32(half, hi));
        const __m256i qlo = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(lo), div));
        const __m256i qhi = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(hi), div));
        const __m256i b8 =
            _mm256_packus_epi16(_mm256_packs_epi32(qlo, qhi), _mm256_setzero_si256());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + x),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(b8, 0x08)));
    }
    for (; x < bytes; ++x) {
        int32_t sum = 0;
        for (int32_t k = 0; k < count; ++k) sum += w[k] * Rows[first + k][x];
        const int32_t v = ResampleDivide(sum, ws);
        Out[x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

#else

bool ResampleHaveAVX2() { return false; }
void HorizontalLanesAVX2(TResampleDenseTable&) {}
void HorizontalRowAVX2(const uint8_t*, uint8_t*, const TResampleDenseTable&) {}
void HorizontalRows4AVX2(const uint8_t* const*, uint8_t* const*, const TResampleDenseTable&) {}
void VerticalRowAVX2(const uint8_t* const*, uint8_t*, int, int, const TResampleDenseTable&) {}
void VerticalRowFromAVX2(const uint8_t* const*, uint8_t*, int, int, const TResampleDenseTable&,
                         size_t) {}

#endif

}  // namespace tessaly
