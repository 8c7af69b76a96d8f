// The byte loop of the vertical pass, shared by the files compiled for AVX2
// (resample_avx2.cpp), AVX-VNNI (resample_vnni.cpp) and AVX512-VNNI (resample_avx512vnni.cpp),
// which differ only in how it multiplies; internal linkage for the reason resample_rows4.h
// gives.
#pragma once

#include <immintrin.h>

#include <vector>

#include "proc/resample_fast.h"

namespace tessaly {
namespace {

// Destination row R of the vertical pass, for a Narrow position, in steps of 32 bytes from the
// row's start; returns the number of bytes written (VerticalRowFromAVX2 does the rest). Step
// as for HorizontalRows4.
template <typename ByteStep>
size_t VerticalBytes(const uint8_t* const* Rows, uint8_t* Out, int Width, int R,
                     const TResampleDenseTable& Table, ByteStep Step) {
    const int32_t first = Table.First[size_t(R)];
    const int32_t count = Table.Count[size_t(R)];
    const int32_t* w = Table.Weights.data() + Table.Offset[size_t(R)];
    const int32_t ws = Table.WeightSum[size_t(R)];
    const size_t bytes = size_t(Width) * 3;
    const __m256 div = _mm256_set1_ps(float(ws));
    size_t x = 0;
    // 4 source rows per step, their bytes interleaved as (a b c d) per output byte, whose
    // products with the 4 rows' weights Step adds. Row pointers and weights are set out per
    // step first; steps past the last row read the first one with weight 0.
    const int32_t steps = (count + 3) / 4;
    thread_local std::vector<const uint8_t*> rows;
    thread_local std::vector<int32_t> weights;
    rows.resize(size_t(steps) * 4);
    weights.resize(size_t(steps));
    for (int32_t k = 0; k < steps * 4; ++k) rows[size_t(k)] = Rows[first + (k < count ? k : 0)];
    for (int32_t s = 0; s < steps; ++s) {
        uint32_t packed = 0;
        for (int32_t j = 0; j < 4; ++j)
            if (4 * s + j < count) packed |= uint32_t(uint8_t(int8_t(w[4 * s + j]))) << (8 * j);
        weights[size_t(s)] = int32_t(packed);
    }
    // Half the weight sum with the weight sum's sign (see the top of resample_avx2.cpp).
    const __m256i bias = _mm256_set1_epi32(ws / 2);
    for (; x + 32 <= bytes; x += 32) {
        // Bytes 0..3 and 16..19 of the 32, then 4..7 and 20..23, 8..11 and 24..27,
        // 12..15 and 28..31: the order in which the packs below put them back.
        __m256i q0 = _mm256_setzero_si256(), q1 = q0, q2 = q0, q3 = q0;
        for (int32_t s = 0; s < steps; ++s) {
            const uint8_t* const* r = rows.data() + size_t(s) * 4;
            const auto load = [&](int j) {
                return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[j] + x));
            };
            const __m256i a = load(0), b = load(1), c = load(2), d = load(3);
            const __m256i abLo = _mm256_unpacklo_epi8(a, b), abHi = _mm256_unpackhi_epi8(a, b);
            const __m256i cdLo = _mm256_unpacklo_epi8(c, d), cdHi = _mm256_unpackhi_epi8(c, d);
            const __m256i wq = _mm256_set1_epi32(weights[size_t(s)]);
            q0 = Step(q0, _mm256_unpacklo_epi16(abLo, cdLo), wq);
            q1 = Step(q1, _mm256_unpackhi_epi16(abLo, cdLo), wq);
            q2 = Step(q2, _mm256_unpacklo_epi16(abHi, cdHi), wq);
            q3 = Step(q3, _mm256_unpackhi_epi16(abHi, cdHi), wq);
        }
        const auto quotient = [&](__m256i v) {
            return _mm256_cvttps_epi32(
                _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(v, bias)), div));
        };
        const __m256i b8 = _mm256_packus_epi16(_mm256_packs_epi32(quotient(q0), quotient(q1)),
                                               _mm256_packs_epi32(quotient(q2), quotient(q3)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + x), b8);
    }
    return x;
}

}  // namespace
}  // namespace tessaly
