/*
 * Converts TIFF sample rows into the picture formats. TIFFSampleAt reads one sample of any
 * supported depth, TIFFInterleavePlanes turns planar rows into chunky ones, and TIFFTargetFormat
 * picks the output format. TTIFFRowConverter::Setup checks and adjusts a layout, and must succeed
 * before Convert is called. Convert first fills the optional alpha row, then tries a native
 * format, then a fast path for plain 8-bit RGB, and otherwise falls back to the general
 * blue-green-red conversion. TSourceRow pairs one source row with the layout and brings its
 * samples to 8 or 16 bits.
 */
#include "codecs/tiff/tiff_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/pixel_convert.h"

namespace tessaly {

namespace {

// Half-precision decoding. Exponent 0 gives a subnormal Mant·2^-24, and exponent 31 gives
// infinity, or 0 for a NaN mantissa. Any other exponent gives (Mant | 0x400)·2^(Exp-25); for
// example 0x3C00 has Exp 15 and Mant 0, so the result is 1024·2^-10 = 1.0.
float HalfToFloat(uint16_t H) {
    const int Sign = H >> 15, Exp = H >> 10 & 0x1F, Mant = H & 0x3FF;
    float V;
    if (Exp == 0)
        V = std::ldexp(float(Mant), -24);
    else if (Exp == 31)
        V = Mant ? 0.0f : INFINITY;
    else
        V = std::ldexp(float(Mant | 0x400), Exp - 25);
    return Sign ? -V : V;
}

// The test !(V > 0) sends both negatives and NaN to 0. Values in range are rounded half up, so
// 127.6 becomes 128.
uint8_t Clamp8(double V) {
    if (!(V > 0)) return 0;
    if (V >= 255) return 255;
    return uint8_t(V + 0.5);
}

}  // namespace

// Index counts samples, not bytes. Depths of 8, 16 and 32 are whole bytes in the file's byte
// order. Every other depth is read most significant bit first, one bit at a time, and LE does not
// affect it.
uint32_t TIFFSampleAt(const uint8_t* Row, size_t Index, int Bits, bool LE) {
    switch (Bits) {
        case 8:
            return Row[Index];
        case 16: {
            const uint8_t* P = Row + Index * 2;
            return LE ? uint32_t(P[0] | P[1] << 8) : uint32_t(P[0] << 8 | P[1]);
        }
        case 32: {
            const uint8_t* P = Row + Index * 4;
            return LE ? uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 |
                            uint32_t(P[3]) << 24
                      : uint32_t(P[3]) | uint32_t(P[2]) << 8 | uint32_t(P[1]) << 16 |
                            uint32_t(P[0]) << 24;
        }
        case 64: {
            // For 64-bit samples only the most significant 32 bits are returned. In little-endian
            // data that word sits at byte offset 4; in big-endian data it sits at offset 0.
            const uint8_t* P = Row + Index * 8 + (LE ? 4 : 0);
            return LE ? uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 |
                            uint32_t(P[3]) << 24
                      : uint32_t(P[3]) | uint32_t(P[2]) << 8 | uint32_t(P[1]) << 16 |
                            uint32_t(P[0]) << 24;
        }
        default: {
            // Worked example: with Bits 4 and Index 3 the read starts at bit 12, which is the low
            // nibble of byte 1.
            uint64_t Bit = uint64_t(Index) * uint64_t(Bits);
            uint32_t V = 0;
            for (int i = 0; i < Bits; ++i, ++Bit)
                V = V << 1 | ((Row[Bit >> 3] >> (7 - (Bit & 7))) & 1);
            return V;
        }
    }
}

// Out is zero-filled with 8 spare bytes, because the bitwise path only ORs bits in. For example, 3
// planes of 2 samples at 4 bits make 24 bits, so Out gets 3 + 8 bytes. Depths that are a multiple
// of 8 copy whole samples; all other depths are written bit by bit.
void TIFFInterleavePlanes(const std::vector<const uint8_t*>& Planes, int Count, int Bits,
                          std::vector<uint8_t>& Out) {
    const size_t N = Planes.size();
    const size_t TotalBits = size_t(Count) * N * size_t(Bits);
    Out.assign((TotalBits + 7) / 8 + 8, 0);
    if (Bits % 8 == 0) {
        const size_t B = size_t(Bits / 8);
        for (int x = 0; x < Count; ++x)
            for (size_t p = 0; p < N; ++p)
                std::memcpy(Out.data() + (size_t(x) * N + p) * B, Planes[p] + size_t(x) * B, B);
        return;
    }
    uint64_t Bit = 0;
    for (int x = 0; x < Count; ++x)
        for (size_t p = 0; p < N; ++p) {
            // False is passed for LE, which only matters for whole-byte depths. The bitwise path
            // ignores byte order.
            const uint32_t V = TIFFSampleAt(Planes[p], size_t(x), Bits, false);
            for (int i = Bits - 1; i >= 0; --i, ++Bit)
                if (V >> i & 1) Out[Bit >> 3] |= uint8_t(0x80 >> (Bit & 7));
        }
}

// Any 1-bit single-sample picture becomes 1-bit unless it uses a palette (photometric 3). Without
// Native, everything else becomes 24-bit RGB. Photometric 0 and 1 are the TIFF grey
// interpretations, 5 is separated (CMYK) and 2 is RGB. SampleFormat 3 marks floating-point
// samples.
TIEPixelFormat TIFFTargetFormat(const TTIFFSampleLayout& L, bool Native) {
    const int P = L.Photometric, S = L.SamplesPerPixel, B = L.BitsPerSample;
    if (S == 1 && B == 1 && P != 3) return ie1g;
    if (!Native) return ie24RGB;
    const bool Grey = P == 0 || P == 1;
    if (P == 3 && B == 8 && S == 1) return ie8p;
    if (Grey && S == 1 && B == 8) return ie8g;
    if (Grey && S == 1 && (B == 16 || B == 12) && L.SampleFormat != 3) return ie16g;
    if (Grey && S == 1 && B == 32 && L.SampleFormat == 3) return ie32f;
    if (P == 5 && B == 8 && S >= 4) return ieCMYK;
    if (P == 5 && B == 16 && S == 4) return ieCMYK;
    if (P == 2 && B == 16 && S == 3) return ie48RGB;
    return ie24RGB;
}

bool TTIFFRowConverter::Setup(const TTIFFSampleLayout& Layout, TIEPixelFormat Target,
                              std::string& Why) {
    // The copied layout may be adjusted below, and Convert works on that copy. WhiteIsZero
    // (photometric 0) turns on inversion of grey.
    fL = Layout;
    fTarget = Target;
    const int P = fL.Photometric, B = fL.BitsPerSample, S = fL.SamplesPerPixel;
    fInvertGrey = P == 0;
    // Accepted depths are 1 to 32 and 64. On failure Why is set and false is returned, using the
    // comma operator.
    if (B < 1 || B > 64 || (B > 32 && B != 64))
        return Why = std::to_string(B) + " bits per sample", false;
    if (fL.SampleFormat == 3 && B != 16 && B != 32 && B != 64)
        return Why = "floating-point samples of " + std::to_string(B) + " bits", false;
    // Base is the number of colour samples the photometric interpretation needs: 1 for grey,
    // palette and mask, 3 for RGB, YCbCr and CIELab, and 4 for separated.
    int Base;
    switch (P) {
        case 0:
        case 1:
        case 3:
        case 4:
            Base = 1;
            break;
        case 2:
        case 6:
        case 8:
            Base = 3;
            break;
        case 5:
            Base = 4;
            break;
        default:
            return Why = "photometric interpretation " + std::to_string(P), false;
    }
    if (P == 3 && fL.Palette.empty()) return Why = "palette picture without a colour map", false;
    if (S < Base) {
        // A colour picture with a single sample is read as grey.
        if (S == 1 && (P == 2 || P == 6 || P == 8)) {
            fL.Photometric = 1;
            fInvertGrey = false;
        } else {
            return Why = std::to_string(S) + " samples for photometric interpretation " +
                         std::to_string(P),
                   false;
        }
    }
    // An alpha index beyond the samples present is dropped, so later code never reads past the
    // pixel.
    if (fL.AlphaSample >= S) fL.AlphaSample = -1;
    return true;
}

namespace {

// The samples of one chunky source row, read and brought to 8 or 16 bits as the layout says.
struct TSourceRow {
    const uint8_t* Src;
    const TTIFFSampleLayout& L;
    // These are computed once from L when the row is built. L is a reference, so the layout must
    // outlive this object.
    const int B = L.BitsPerSample, S = L.SamplesPerPixel;
    const bool LE = L.LittleEndian;
    const bool Float = L.SampleFormat == 3;
    const bool Signed = L.SampleFormat == 2;

    // Sample i as stored.
    uint32_t Raw(size_t i) const {
        uint32_t V = TIFFSampleAt(Src, i, B, LE);
        // Signed 16-bit grey is shown with its range moved up by half: -32768 black.
        if (Signed && B == 16) V ^= 0x8000;
        return V;
    }
    // Floating-point sample i (half, single or double).
    double FloatAt(size_t i) const {
        if (B == 16) return HalfToFloat(uint16_t(TIFFSampleAt(Src, i, 16, LE)));
        if (B == 32) {
            const uint32_t Bits = TIFFSampleAt(Src, i, 32, LE);
            float F;
            std::memcpy(&F, &Bits, 4);
            return F;
        }
        const uint8_t* Q = Src + i * 8;
        uint64_t Bits = 0;
        for (int k = 0; k < 8; ++k) Bits |= uint64_t(Q[LE ? k : 7 - k]) << (8 * k);
        double D;
        std::memcpy(&D, &Bits, 8);
        return D;
    }
    // Sample i as a value of 0..255.
    uint8_t Norm8(size_t i) const {
        if (Float) return Clamp8(FloatAt(i) * 255.0);
        const uint32_t V = Raw(i);
        // A 64-bit sample arrives as its top 32 bits, so it is scaled as a 32-bit one.
        const int Bits = B >= 32 ? 32 : B;
        if (Bits == 8) return uint8_t(V);
        // Twelve-bit samples are shifted by the layout's GreyShift12 and capped at 255, rather
        // than scaled to their full range.
        if (Bits == 12) return uint8_t(std::min<uint32_t>(V >> L.GreyShift12, 255));
        if (Bits > 8) return uint8_t(V >> (Bits - 8));
        // Depths below 8 are stretched to the full range. A 4-bit 15 gives 15·255/15 = 255, and a
        // 1-bit 1 gives 255.
        return uint8_t(V * 255 / ((1u << Bits) - 1));
    }
    // Sample i as a value of 0..65535.
    uint16_t Norm16(size_t i) const {
        if (Float) {
            const double F = FloatAt(i) * 65535.0;
            return uint16_t(!(F > 0) ? 0 : F >= 65535 ? 65535 : F + 0.5);
        }
        const uint32_t V = Raw(i);
        const int Bits = B >= 32 ? 32 : B;
        if (Bits == 16) return uint16_t(V);
        if (Bits > 16) return uint16_t(V >> (Bits - 16));
        // For example, a 4-bit 8 gives 8·65535/15 = 34952.
        return uint16_t(uint64_t(V) * 65535 / ((uint64_t(1) << Bits) - 1));
    }
    // Colour value C of pixel x undone from premultiplication: c / (alpha / 255), at least
    // 1/255, at most 255.
    uint8_t Unpremultiply(uint8_t C, int x) const {
        const int A = L.AlphaSample;
        if (!L.Associated || A < 0) return C;
        // Alpha is held at 1 or more so the division never fails. For example, C 100 with alpha
        // 128 gives 100·255/128 = 199.
        const uint32_t Al = std::max<uint32_t>(Norm8(size_t(x) * size_t(S) + size_t(A)), 1);
        return uint8_t(std::min<uint32_t>(uint32_t(C) * 255 / Al, 255));
    }
};

// Pixels X .. X + Count - 1 of a picture row in one of the native formats; false for ie24RGB.
bool ConvertNative(const TSourceRow& In, TIEPixelFormat Target, bool InvertGrey, uint8_t* Dst,
                   int X, int Count) {
    // Src points at the first pixel to convert, so it is indexed from 0. Dst points at the start
    // of the row, so it is indexed from X.
    const size_t S = size_t(In.S);
    switch (Target) {
        case ie8g:
            for (int x = 0; x < Count; ++x) {
                const uint8_t V = In.Norm8(size_t(x) * S);
                Dst[X + x] = InvertGrey ? uint8_t(255 - V) : V;
            }
            return true;
        case ie8p:
            for (int x = 0; x < Count; ++x)
                Dst[X + x] = uint8_t(
                    std::min<uint32_t>(In.Raw(size_t(x) * S), uint32_t(In.L.Palette.size() - 1)));
            return true;
        case ie16g: {
            uint8_t* D = Dst + size_t(X) * 2;
            for (int x = 0; x < Count; ++x) {
                uint16_t V = In.Norm16(size_t(x) * S);
                // Twelve-bit grey takes the raw value shifted left by 4, rather than the Norm16
                // scaling: 4095 becomes 65520.
                if (In.B == 12) V = uint16_t(In.Raw(size_t(x) * S) << 4);
                if (InvertGrey) V = uint16_t(65535 - V);
                // The 16-bit values are stored low byte first.
                D[2 * x] = uint8_t(V);
                D[2 * x + 1] = uint8_t(V >> 8);
            }
            return true;
        }
        case ie32f: {
            float* D = reinterpret_cast<float*>(Dst) + X;
            for (int x = 0; x < Count; ++x) {
                double V = In.FloatAt(size_t(x) * S);
                // NaN becomes 0 and other values are clamped to 0..1 before any inversion.
                V = std::isnan(V) ? 0 : std::clamp(V, 0.0, 1.0);
                if (InvertGrey) V = 1.0 - V;
                const float F = float(V);
                std::memcpy(D + x, &F, 4);
            }
            return true;
        }
        case ie48RGB: {
            uint8_t* D = Dst + size_t(X) * 6;
            for (int x = 0; x < Count; ++x)
                for (int c = 0; c < 3; ++c) {
                    const uint16_t V = In.Norm16(size_t(x) * S + size_t(c));
                    D[6 * x + 2 * c] = uint8_t(V);
                    D[6 * x + 2 * c + 1] = uint8_t(V >> 8);
                }
            return true;
        }
        case ieCMYK: {
            uint8_t* D = Dst + size_t(X) * 4;
            for (int x = 0; x < Count; ++x)
                for (int c = 0; c < 4; ++c)
                    D[4 * x + c] = uint8_t(255 - In.Norm8(size_t(x) * S + size_t(c)));
            return true;
        }
        default:
            return false;
    }
}

// Count pixels in blue, green, red order into D, from whichever photometric interpretation;
// CMYK goes through the scratch row CMYK.
void ConvertToRGB(const TSourceRow& In, bool InvertGrey, std::vector<uint8_t>& CMYK, uint8_t* D,
                  int Count) {
    // Unlike ConvertNative, D here already points at the first output pixel.
    const size_t S = size_t(In.S);
    const int B = In.B;
    switch (In.L.Photometric) {
        case 0:
        case 1:
        case 4:
            for (int x = 0; x < Count; ++x) {
                uint8_t V = In.Unpremultiply(In.Norm8(size_t(x) * S), x);
                if (InvertGrey) V = uint8_t(255 - V);
                D[3 * x] = D[3 * x + 1] = D[3 * x + 2] = V;
            }
            return;
        case 3: {
            const uint32_t Last = uint32_t(In.L.Palette.size() - 1);
            for (int x = 0; x < Count; ++x) {
                const TRGB C = In.L.Palette[std::min(In.Raw(size_t(x) * S), Last)];
                D[3 * x] = C.b;
                D[3 * x + 1] = C.g;
                D[3 * x + 2] = C.r;
            }
            return;
        }
        case 5: {
            // The CMYK scratch row is resized for each call and reused between calls.
            CMYK.resize(size_t(Count) * 4);
            for (int x = 0; x < Count; ++x)
                for (int c = 0; c < 4; ++c)
                    CMYK[size_t(x) * 4 + size_t(c)] =
                        uint8_t(255 - In.Unpremultiply(In.Norm8(size_t(x) * S + size_t(c)), x));
            IECMYKToRGBRow(reinterpret_cast<const TCMYK*>(CMYK.data()), reinterpret_cast<TRGB*>(D),
                           Count);
            return;
        }
        case 8:
            for (int x = 0; x < Count; ++x) {
                const size_t i = size_t(x) * S;
                const uint8_t* Src = In.Src;
                const bool LE = In.LE;
                TCIELab Lab;
                // Sixteen-bit CIELab keeps the top byte of each value. a and b are signed, so the
                // arithmetic shift keeps their sign.
                if (B == 16 && !In.Float) {
                    Lab.l = uint8_t(TIFFSampleAt(Src, i, 16, LE) >> 8);
                    Lab.a = int8_t(int16_t(TIFFSampleAt(Src, i + 1, 16, LE)) >> 8);
                    Lab.b = int8_t(int16_t(TIFFSampleAt(Src, i + 2, 16, LE)) >> 8);
                } else {
                    Lab.l = uint8_t(TIFFSampleAt(Src, i, B, LE));
                    Lab.a = int8_t(TIFFSampleAt(Src, i + 1, B, LE));
                    Lab.b = int8_t(TIFFSampleAt(Src, i + 2, B, LE));
                }
                const TRGB C = IELabToRGB(Lab);
                D[3 * x] = C.b;
                D[3 * x + 1] = C.g;
                D[3 * x + 2] = C.r;
            }
            return;
        // Single-sample colour pictures never reach this branch, because Setup turns them into
        // grey.
        default:  // RGB (YCbCr arrives here converted to RGB)
            for (int x = 0; x < Count; ++x) {
                const size_t i = size_t(x) * S;
                D[3 * x + 2] = In.Unpremultiply(In.Norm8(i), x);
                D[3 * x + 1] = In.Unpremultiply(In.Norm8(i + 1), x);
                D[3 * x] = In.Unpremultiply(In.Norm8(i + 2), x);
            }
            return;
    }
}

}  // namespace

void TTIFFRowConverter::Convert(const uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow, int X,
                                int Count) {
    const TSourceRow In{Src, fL};
    const int A = fL.AlphaSample;
    // The alpha row is filled before the colour conversion and takes the raw normalised alpha,
    // with no inversion.
    if (AlphaRow && A >= 0)
        for (int x = 0; x < Count; ++x)
            AlphaRow[X + x] = In.Norm8(size_t(x) * size_t(In.S) + size_t(A));
    if (ConvertNative(In, fTarget, fInvertGrey, Dst, X, Count)) return;
    // Associated alpha is excluded from the fast path because those colours must pass through
    // Unpremultiply. Floating-point samples are excluded too.
    if (fL.Photometric == 2 && fL.BitsPerSample == 8 && fL.SampleFormat != 3 &&
        !(fL.Associated && A >= 0)) {
        // 8-bit RGB as most files hold it: each sample is its own value, so the colours are
        // only put in blue, green, red order (what ConvertToRGB gives, without its per-sample
        // decoding, which took a quarter of a large LZW page's load).
        const size_t S = size_t(In.S);
        const uint8_t* s = Src;
        uint8_t* d = Dst + size_t(X) * 3;
        // s steps by the whole pixel, so any extra samples such as alpha are skipped.
        for (int x = 0; x < Count; ++x, s += S, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
        return;
    }
    ConvertToRGB(In, fInvertGrey, fCMYK, Dst + size_t(X) * 3, Count);
}

}  // namespace tessaly
