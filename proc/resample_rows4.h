// The four-row loop of the horizontal pass, shared by the files compiled for AVX2
// (resample_avx2.cpp), AVX-VNNI (resample_vnni.cpp) and AVX512-VNNI (resample_avx512vnni.cpp),
// which differ only in how the byte loop multiplies; only those files include this header. Its
// definitions have internal linkage, so each file keeps the copy compiled for its own
// instructions and the linker never hands one file's copy to another's callers (a machine
// without VNNI would then run VNNI instructions).
#pragma once

#include <immintrin.h>

#include <cstring>

#include "proc/resample_fast.h"

namespace tessaly {
namespace {

// In[0..3] into Out[0..3]. Step(acc, px, w) returns acc plus, in each 32-bit element, the sum
// of the four products of px's unsigned bytes with w's signed bytes (exactly: see the callers
// for why their sums cannot saturate or overflow).
template <typename ByteStep>
void HorizontalRows4(const uint8_t* const* In, uint8_t* const* Out,
                     const TResampleDenseTable& Table, ByteStep Step) {
    // As HorizontalRowAVX2, four rows at a time: each weight vector is loaded once for the
    // four rows, and one multiplication serves two pixels.
    const __m256i spread =
        _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, 6, -1, 9, -1, 7,
                         -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
    // The byte loop's order: per lane blue, green and red of its 4 pixels, then zeros.
    const __m256i gather =
        _mm256_setr_epi8(4, 7, 10, 13, 5, 8, 11, 14, 6, 9, 12, 15, -1, -1, -1, -1, 0, 3, 6, 9, 1, 4,
                         7, 10, 2, 5, 8, 11, -1, -1, -1, -1);
    // The rows and the table's arrays in locals: the stores into the rows below could alias
    // them, so read through Table and In the compiler would load them again at every pixel.
    const uint8_t* const in0 = In[0];
    const uint8_t* const in1 = In[1];
    const uint8_t* const in2 = In[2];
    const uint8_t* const in3 = In[3];
    uint8_t* const out0 = Out[0];
    uint8_t* const out1 = Out[1];
    uint8_t* const out2 = Out[2];
    uint8_t* const out3 = Out[3];
    const uint8_t* const vector = Table.Vector.data();
    const uint8_t* const narrow = Table.Narrow.data();
    const int32_t* const firsts = Table.First.data();
    const int32_t* const counts = Table.Count.data();
    const int32_t* const taps = Table.Taps.data();
    const int32_t* const offsets = Table.Offset.data();
    const int32_t* const byteOffsets = Table.ByteOffset.data();
    const int32_t* const weightSums = Table.WeightSum.data();
    const float* const reciprocals = Table.Reciprocal.data();
    const int16_t* const lanes = Table.Lanes.data();
    const __m256i* const byteLanes = reinterpret_cast<const __m256i*>(Table.ByteLanes.data());
    const int n = Table.Positions;
    for (int i = 0; i < n; ++i) {
        if (!vector[i]) {
            for (int r = 0; r < 4; ++r) HorizontalPixelScalar(In[r], Out[r], Table, i);
            continue;
        }
        const size_t first = size_t(firsts[i]) * 3;
        const uint8_t* p0 = in0 + first;
        const uint8_t* p1 = in1 + first;
        const uint8_t* p2 = in2 + first;
        const uint8_t* p3 = in3 + first;
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        if (narrow[i]) {
            // The byte loop: 8 taps per step. 32 bytes are read from 4 bytes before the group,
            // so lane 0 holds its pixels 0..3 at bytes 4..15 and lane 1 its pixels 4..7 at
            // bytes 0..11; they are gathered per channel as (c0 c1 c2 c3) and Step adds their
            // products with the taps' weights: (blue, green, red, 0) per lane, as the 16-bit
            // loop leaves it.
            const __m256i* wb = byteLanes + byteOffsets[i];
            const int steps = int((uint32_t(counts[i]) + 7) / 8);
            for (int g = 0; g < steps; ++g) {
                const __m256i wg = _mm256_loadu_si256(wb + g);
                const ptrdiff_t o = ptrdiff_t(g) * 24 - 4;
                const auto bytes = [&](const uint8_t* p) {
                    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + o));
                    return _mm256_shuffle_epi8(px, gather);
                };
                a0 = Step(a0, bytes(p0), wg);
                a1 = Step(a1, bytes(p1), wg);
                a2 = Step(a2, bytes(p2), wg);
                a3 = Step(a3, bytes(p3), wg);
            }
        } else {
            const __m256i* w = reinterpret_cast<const __m256i*>(lanes + size_t(offsets[i]) * 4);
            const int groups = int(uint32_t(taps[i]) / 4);
            for (int g = 0; g < groups; ++g) {
                const __m256i wg = _mm256_loadu_si256(w + g);
                const size_t o = size_t(g) * 12;
                const auto tap = [&](const uint8_t* p) {
                    const __m256i px = _mm256_broadcastsi128_si256(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o)));
                    return _mm256_madd_epi16(_mm256_shuffle_epi8(px, spread), wg);
                };
                a0 = _mm256_add_epi32(a0, tap(p0));
                a1 = _mm256_add_epi32(a1, tap(p1));
                a2 = _mm256_add_epi32(a2, tap(p2));
                a3 = _mm256_add_epi32(a3, tap(p3));
            }
        }
        // Halves of each row added: lane 0 holds row 0 (or 2), lane 1 row 1 (or 3).
        __m256i s01 = _mm256_add_epi32(_mm256_blend_epi32(a0, a1, 0xF0),
                                       _mm256_permute2x128_si256(a0, a1, 0x21));
        __m256i s23 = _mm256_add_epi32(_mm256_blend_epi32(a2, a3, 0xF0),
                                       _mm256_permute2x128_si256(a2, a3, 0x21));
        // Half the weight sum, with the weight sum's sign (see the top of resample_avx2.cpp).
        const __m256i half = _mm256_set1_epi32(weightSums[i] / 2);
        s01 = _mm256_add_epi32(s01, half);
        s23 = _mm256_add_epi32(s23, half);
        // The quotients by the reciprocal (see resample_avx2.cpp).
        const __m256 rcp = _mm256_set1_ps(reciprocals[i]);
        const __m256i q01 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(s01), rcp));
        const __m256i q23 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(s23), rcp));
        // Per lane: the row of q01, then the row of q23, as bytes b g r 0.
        const __m256i b8 =
            _mm256_packus_epi16(_mm256_packs_epi32(q01, q23), _mm256_setzero_si256());
        const __m128i lo = _mm256_castsi256_si128(b8), hi = _mm256_extracti128_si256(b8, 1);
        const size_t at = size_t(i) * 3;
        if (i + 1 < n) {
            // Four bytes: the fourth is overwritten by the next pixel.
            _mm_storeu_si32(out0 + at, lo);
            _mm_storeu_si32(out1 + at, hi);
            _mm_storeu_si32(out2 + at, _mm_srli_si128(lo, 4));
            _mm_storeu_si32(out3 + at, _mm_srli_si128(hi, 4));
        } else {
            const uint32_t v0 = uint32_t(_mm_cvtsi128_si32(lo));
            const uint32_t v1 = uint32_t(_mm_cvtsi128_si32(hi));
            const uint32_t v2 = uint32_t(_mm_extract_epi32(lo, 1));
            const uint32_t v3 = uint32_t(_mm_extract_epi32(hi, 1));
            std::memcpy(out0 + at, &v0, 3);
            std::memcpy(out1 + at, &v1, 3);
            std::memcpy(out2 + at, &v2, 3);
            std::memcpy(out3 + at, &v3, 3);
        }
    }
}

}  // namespace
}  // namespace tessaly
