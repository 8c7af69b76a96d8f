// The byte loops with AVX-VNNI: the horizontal four-row loop and the vertical byte loop. This
// file alone is compiled for AVX2 and AVX-VNNI; the callers ask ResampleHaveAVXVNNI first.
//
// They are HorizontalRows4AVX2 and VerticalRowAVX2 with one vpdpbusd in place of the byte
// loops' maddubs, madd and add, and give the same bytes. vpdpbusd adds the four products of
// unsigned pixel bytes and signed weight bytes of each 32-bit element to the accumulator in 32
// bits, without saturating. maddubs does saturate its sums of products 2k, 2k + 1 to 16 bits,
// but the byte loops take only Narrow positions (see resample_fast.h): weights within
// -127..127 and each pair of taps 2k, 2k + 1 at most 128 in absolute sum, so a pair of
// products is at most 255 * 128 = 32640 in absolute value and never saturates. The weight
// bytes pair taps 2k and 2k + 1 there: in the horizontal loop each element holds taps
// 8g + 4 * lane + 0..3 of one channel, 8g + 4 * lane even, in the vertical one rows 4s + 0..3
// of one byte. madd with ones then adds the two pairs exactly, so both loops add the exact sum
// of the four products. Neither accumulator can overflow: at a vector position, 255 times the
// sum of the absolute weights stays below 2^24 (see resample_avx2.cpp).
#include "proc/resample_fast.h"

#if defined(TESSALY_SIMD) && defined(__AVX2__) && defined(__AVXVNNI__)

#include <cpuid.h>
#include <immintrin.h>

#include "proc/resample_rows4.h"
#include "proc/resample_vertical_bytes.h"

namespace tessaly {

// CPUID leaf 7, subleaf 1, EAX bit 4; ResampleHaveAVX2 also asks that the system saves the
// YMM registers, which these instructions use as well.
bool ResampleHaveAVXVNNI() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!ResampleHaveAVX2() || !__get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx)) return false;
    return (eax >> 4) & 1;
}

void HorizontalRows4VNNI(const uint8_t* const* In, uint8_t* const* Out,
                         const TResampleDenseTable& Table) {
    HorizontalRows4(In, Out, Table, [](__m256i acc, __m256i px, __m256i w) {
        return _mm256_dpbusd_avx_epi32(acc, px, w);
    });
}

void VerticalRowVNNI(const uint8_t* const* Rows, uint8_t* Out, int Width, int R,
                     const TResampleDenseTable& Table) {
    const size_t x = Table.Narrow[size_t(R)]
                         ? VerticalBytes(Rows, Out, Width, R, Table,
                                         [](__m256i acc, __m256i px, __m256i w) {
                                             return _mm256_dpbusd_avx_epi32(acc, px, w);
                                         })
                         : 0;
    VerticalRowFromAVX2(Rows, Out, Width, R, Table, x);
}

}  // namespace tessaly

#else

namespace tessaly {

bool ResampleHaveAVXVNNI() { return false; }
void HorizontalRows4VNNI(const uint8_t* const*, uint8_t* const*, const TResampleDenseTable&) {}
void VerticalRowVNNI(const uint8_t* const*, uint8_t*, int, int, const TResampleDenseTable&) {}

}  // namespace tessaly

#endif
