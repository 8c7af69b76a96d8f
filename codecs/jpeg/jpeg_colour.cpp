#include "codecs/jpeg/jpeg_colour.h"

#include <algorithm>
#include <array>

#if defined(TESSALY_SIMD) && defined(__x86_64__)
#include <immintrin.h>
#define TESSALY_JPEG_COLOUR_AVX2 1
#endif

namespace tessaly {

namespace {

// The library's conversion: R = Y + 1.402 Cr', G = Y - 0.34414 Cb' - 0.71414 Cr',
// B = Y + 1.772 Cb' with Cb' = Cb - 128 and Cr' = Cr - 128, in 16-bit fixed point. The red
// and blue terms are rounded each; the two green terms are added unrounded and rounded once.
constexpr int32_t Fix(double X) { return int32_t(X * 65536 + 0.5); }
constexpr int32_t kHalf = 1 << 15;

struct TTables {
    std::array<int32_t, 256> CrR{}, CbB{}, CrG{}, CbG{};
};

constexpr TTables MakeTables() {
    TTables t;
    for (int i = 0; i < 256; ++i) {
        const int32_t x = i - 128;
        t.CrR[size_t(i)] = (Fix(1.40200) * x + kHalf) >> 16;
        t.CbB[size_t(i)] = (Fix(1.77200) * x + kHalf) >> 16;
        t.CrG[size_t(i)] = -Fix(0.71414) * x;
        t.CbG[size_t(i)] = -Fix(0.34414) * x + kHalf;
    }
    return t;
}

constexpr TTables kTables = MakeTables();

uint8_t Clamp(int32_t V) { return uint8_t(std::clamp(V, 0, 255)); }

#ifdef TESSALY_JPEG_COLOUR_AVX2

// The vector form computes each term from Cb' and Cr' with 16-bit factors: a factor of 2^16 or
// more is split into whole multiples of 2^16, which leave the shift as they entered it, and a
// remainder below 2^15:
//   (91881 x + 2^15) >> 16 = x + ((26345 x + 2^15) >> 16)
//   (116130 x + 2^15) >> 16 = 2x + ((-14942 x + 2^15) >> 16)
//   (-22554 b - 46802 r + 2^15) >> 16 = -r + ((-22554 b + 18734 r + 2^15) >> 16)
// so every term is the table's. Each product pair is one madd: (x, 2) . (f, 2^14) for the
// rounded terms, (b, r) . (-22554, 18734) for green.

// Byte k of output chunk J (16 bytes of 48 for 16 pixels) is channel k % 3 of pixel k / 3,
// counted over the three chunks; the mask of channel C picks that pixel or zero.
constexpr std::array<int8_t, 16> ChannelMask(int J, int C) {
    std::array<int8_t, 16> m{};
    for (int k = 0; k < 16; ++k) {
        const int g = 16 * J + k;
        m[size_t(k)] = g % 3 == C ? int8_t(g / 3) : int8_t(-128);
    }
    return m;
}

__attribute__((target("avx2"))) inline __m128i Mask(const std::array<int8_t, 16>& M) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(M.data()));
}

__attribute__((target("avx2"))) inline __m256i Pairs(int16_t A, int16_t B) {
    return _mm256_set1_epi32(int32_t(uint16_t(A)) | (int32_t(uint16_t(B)) << 16));
}

// 16 samples as 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i Widen(const uint8_t* P) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P)));
}

// (Lo, Hi) pairs of 16-bit lanes times Factors, shifted down by 16 and packed back in order.
__attribute__((target("avx2"))) inline __m256i Term(__m256i A, __m256i B, __m256i Factors,
                                                    __m256i Add) {
    const __m256i lo =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(A, B), Factors), Add);
    const __m256i hi =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(A, B), Factors), Add);
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
}

__attribute__((target("avx2"))) void ConvertAVX2(const uint8_t* Y, const uint8_t* Cb,
                                                 const uint8_t* Cr, uint8_t* Out, int Width) {
    static constexpr std::array<std::array<int8_t, 16>, 9> kMasks = {
        ChannelMask(0, 0), ChannelMask(0, 1), ChannelMask(0, 2),
        ChannelMask(1, 0), ChannelMask(1, 1), ChannelMask(1, 2),
        ChannelMask(2, 0), ChannelMask(2, 1), ChannelMask(2, 2)};
    const __m256i k128 = _mm256_set1_epi16(128), two = _mm256_set1_epi16(2);
    const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi32(kHalf);
    const __m256i red = Pairs(26345, 1 << 14), blue = Pairs(-14942, 1 << 14);
    const __m256i green = Pairs(-22554, 18734);
    __m128i masks[9];
    for (size_t i = 0; i < 9; ++i) masks[i] = Mask(kMasks[i]);
    int x = 0;
    for (; x + 16 <= Width; x += 16, Out += 48) {
        const __m256i y = Widen(Y + x);
        const __m256i b = _mm256_sub_epi16(Widen(Cb + x), k128);
        const __m256i r = _mm256_sub_epi16(Widen(Cr + x), k128);
        const __m256i R = _mm256_add_epi16(_mm256_add_epi16(y, r), Term(r, two, red, zero));
        const __m256i B =
            _mm256_add_epi16(_mm256_add_epi16(y, _mm256_add_epi16(b, b)), Term(b, two, blue, zero));
        const __m256i G = _mm256_add_epi16(_mm256_sub_epi16(y, r), Term(b, r, green, half));
        // Bytes in order: B0-7 G0-7 | B8-15 G8-15, then B | G by quadwords.
        const __m256i bg = _mm256_permute4x64_epi64(_mm256_packus_epi16(B, G), 0xD8);
        const __m256i rr = _mm256_permute4x64_epi64(_mm256_packus_epi16(R, R), 0xD8);
        const __m128i vb = _mm256_castsi256_si128(bg), vg = _mm256_extracti128_si256(bg, 1);
        const __m128i vr = _mm256_castsi256_si128(rr);
        for (int j = 0; j < 3; ++j) {
            const __m128i o = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(vb, masks[3 * j]),
                                                        _mm_shuffle_epi8(vg, masks[3 * j + 1])),
                                           _mm_shuffle_epi8(vr, masks[3 * j + 2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 16 * j), o);
        }
    }
    if (x < Width) JpegYCbCrToBGRPlain(Y + x, Cb + x, Cr + x, Out, Width - x);
}

#endif

}  // namespace

void JpegYCbCrToBGRPlain(const uint8_t* Y, const uint8_t* Cb, const uint8_t* Cr, uint8_t* Out,
                         int Width) {
    const TTables& t = kTables;
    for (int x = 0; x < Width; ++x, Out += 3) {
        const int32_t y = Y[x], cb = Cb[x], cr = Cr[x];
        Out[0] = Clamp(y + t.CbB[size_t(cb)]);
        Out[1] = Clamp(y + ((t.CbG[size_t(cb)] + t.CrG[size_t(cr)]) >> 16));
        Out[2] = Clamp(y + t.CrR[size_t(cr)]);
    }
}

void JpegYCbCrToBGR(const uint8_t* Y, const uint8_t* Cb, const uint8_t* Cr, uint8_t* Out,
                    int Width) {
#ifdef TESSALY_JPEG_COLOUR_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return ConvertAVX2(Y, Cb, Cr, Out, Width);
#endif
    JpegYCbCrToBGRPlain(Y, Cb, Cr, Out, Width);
}

}  // namespace tessaly
