// The byte loops with AVX512-VNNI's dot product on 256-bit registers (its EVEX form, which
// needs AVX512-VL as well). This file alone is compiled for those instructions; the callers
// ask ResampleHaveAVX512VNNI first.
//
// They are the loops of resample_vnni.cpp for processors that have AVX512-VNNI but not
// AVX-VNNI: the instruction does the same arithmetic in either form, so they give the same
// bytes as HorizontalRows4AVX2 and VerticalRowAVX2 for the reasons given there.
#include "proc/resample_fast.h"

#if defined(TESSALY_SIMD) && defined(__AVX2__) && defined(__AVX512VNNI__) && defined(__AVX512VL__)

#include <immintrin.h>

#include "proc/resample_rows4.h"
#include "proc/resample_vertical_bytes.h"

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

void VerticalRowVNNI512(const uint8_t* const* Rows, uint8_t* Out, int Width, int R,
                        const TResampleDenseTable& Table) {
    const size_t x = Table.Narrow[size_t(R)]
                         ? VerticalBytes(Rows, Out, Width, R, Table,
                                         [](__m256i acc, __m256i px, __m256i w) {
                                             return _mm256_dpbusd_epi32(acc, px, w);
                                         })
                         : 0;
    VerticalRowFromAVX2(Rows, Out, Width, R, Table, x);
}

}  // namespace tessaly

#else

namespace tessaly {

bool ResampleHaveAVX512VNNI() { return false; }
void HorizontalRows4VNNI512(const uint8_t* const*, uint8_t* const*, const TResampleDenseTable&) {}
void VerticalRowVNNI512(const uint8_t* const*, uint8_t*, int, int, const TResampleDenseTable&) {}

}  // namespace tessaly

#endif
