// The horizontal four-row loop with AVX512-VNNI's dot product on 256-bit registers (its EVEX
// form, which needs AVX512-VL as well). This file alone is compiled for those instructions;
// the callers ask ResampleHaveAVX512VNNI first.
//
// It is the loop of resample_vnni.cpp for processors that have AVX512-VNNI but not AVX-VNNI:
// the instruction does the same arithmetic in either form, so it gives the same bytes as
// HorizontalRows4AVX2 for the reasons given there.
#include "proc/resample_fast.h"

#if defined(TESSALY_SIMD) && defined(__AVX2__) && defined(__AVX512VNNI__) && defined(__AVX512VL__)

#include <immintrin.h>

#include "proc/resample_rows4.h"

namespace tessaly {

// The compiler's check also asks that the system saves the AVX-512 registers.
bool ResampleHaveAVX512VNNI() {
    return ResampleHaveAVX2() && __builtin_cpu_supports("avx512vnni") &&
           __builtin_cpu_supports("avx512vl");
}

void HorizontalRows4VNNI512(const uint8_t* const* In, uint8_t* const* Out,
                            const TResampleDenseTable& Table) {
    HorizontalRows4(In, Out, Table, [](__m256i acc, __m256i px, __m256i w) {
        return _mm256_dpbusd_epi32(acc, px, w);
    });
}

}  // namespace tessaly

#else

namespace tessaly {

bool ResampleHaveAVX512VNNI() { return false; }
void HorizontalRows4VNNI512(const uint8_t* const*, uint8_t* const*, const TResampleDenseTable&) {}

}  // namespace tessaly

#endif
