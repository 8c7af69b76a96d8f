#include "codecs/tiff/tiff_ccitt_encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codecs/tiff/ccitt_tables.h"

namespace tessaly {

using namespace ccitt;

namespace {

constexpr int kMaxMakeUp = 2560;

uint8_t Reversed(uint8_t B) {
    static const std::array<uint8_t, 256> kTable = [] {
        std::array<uint8_t, 256> T{};
        for (int i = 0; i < 256; ++i) {
            int R = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b)) R |= 0x80 >> b;
            T[size_t(i)] = uint8_t(R);
        }
        return T;
    }();
    return kTable[B];
}

const TModeCode& Mode(TMode M) {
    for (const TModeCode& C : ModeCodes())
        if (C.Mode == M) return C;
    return ModeCodes()[0];
}

// The first position at or after From (below Width) whose pixel differs from Black; Width when
// there is none. Uniform stretches are skipped 64 and 8 pixels at a time.
int NextChange(const uint8_t* Row, int From, int Width, bool Black) {
    const uint8_t Same = Black ? 0xFF : 0x00;
    int x = From;
    if (x >= Width) return Width;
    // The byte holding x, with the pixels before x counted as equal.
    uint8_t B = uint8_t((Row[x >> 3] ^ Same) & (0xFF >> (x & 7)));
    if (B) return std::min(Width, (x & ~7) + std::countl_zero(B));
    x = (x | 7) + 1;
    const uint64_t Same64 = Black ? ~uint64_t(0) : 0;
    while (x + 64 <= Width) {
        uint64_t W;
        std::memcpy(&W, Row + (x >> 3), 8);
        if (W != Same64) break;
        x += 64;
    }
    while (x < Width) {
        B = uint8_t(Row[x >> 3] ^ Same);
        if (B) return std::min(Width, x + std::countl_zero(B));
        x += 8;
    }
    return Width;
}

}  // namespace

TCCITTEncoder::TCCITTEncoder(int Width, const TCCITTEncodeOptions& Options,
                             std::vector<uint8_t>& Out)
    : fWidth(std::max(Width, 1)),
      fRowBytes((size_t(fWidth) + 7) / 8),
      fOptions(Options),
      fOut(Out),
      fRow(fRowBytes + 8, 0) {
    fRef.assign(3, fWidth);  // an all-white row above the first
}

void TCCITTEncoder::PutBits(uint32_t Code, int Bits) {
    fAccum = (fAccum << Bits) | (Code & ((uint32_t(1) << Bits) - 1));
    fBits += Bits;
    while (fBits >= 8) {
        fBits -= 8;
        const uint8_t B = uint8_t(fAccum >> fBits);
        fOut.push_back(fOptions.ReverseBits ? Reversed(B) : B);
    }
    fAccum &= (uint32_t(1) << fBits) - 1;
}

void TCCITTEncoder::PadToByte() {
    if (fBits > 0) PutBits(0, 8 - fBits);
}

void TCCITTEncoder::PutEOL() {
    // With fill bits the EOL ends on a byte boundary: 12 bits end one where 4 bits are used.
    if (fOptions.Scheme == TCCITTScheme::Group3 && (fOptions.T4Options & kT4FillBits))
        if (const int Fill = (12 - fBits) & 7; Fill > 0) PutBits(0, Fill);
    PutBits(kEOLCode, kEOLBits);
}

void TCCITTEncoder::PutRun(int Run, bool Black) {
    while (Run >= 64) {
        const int Part = std::min(Run, kMaxMakeUp) & ~63;
        const TRunCode& C = Part >= 1792 ? ExtendedMakeUp()[size_t((Part - 1792) / 64)]
                            : Black      ? BlackMakeUp()[size_t(Part / 64 - 1)]
                                         : WhiteMakeUp()[size_t(Part / 64 - 1)];
        PutBits(C.Code, C.Bits);
        Run -= Part;
    }
    const TRunCode& T = Black ? BlackTerminating()[size_t(Run)] : WhiteTerminating()[size_t(Run)];
    PutBits(T.Code, T.Bits);
}

void TCCITTEncoder::FindChanges(std::span<const uint8_t> Row) {
    const size_t Have = std::min(Row.size(), fRowBytes);
    std::memcpy(fRow.data(), Row.data(), Have);
    std::memset(fRow.data() + Have, 0, fRow.size() - Have);
    if (fOptions.InvertInput)
        for (size_t i = 0; i < Have; ++i) fRow[i] = uint8_t(~fRow[i]);
    fCur.clear();
    bool Black = false;
    int x = 0;
    for (;;) {
        x = NextChange(fRow.data(), x, fWidth, Black);
        if (x >= fWidth) break;
        fCur.push_back(x);
        Black = !Black;
    }
    fCur.insert(fCur.end(), 3, fWidth);
}

void TCCITTEncoder::Code1D() {
    int A0 = 0;
    bool Black = false;
    for (const int Change : fCur) {
        PutRun(Change - A0, Black);
        A0 = Change;
        Black = !Black;
        if (A0 >= fWidth) break;
    }
}

// Two-dimensional coding against fRef, with a0, a1, a2 on the coding row and b1, b2 on the
// reference row. a0 starts on an imaginary white pixel left of the row. b1 is the first change
// of the reference row right of a0 that turns to the colour opposite a0's: changes at even
// places turn white to black.
void TCCITTEncoder::Code2D() {
    int A0 = -1;
    bool Black = false;
    size_t Ai = 0;  // first change of the coding row right of a0
    size_t Bj = 0;  // first change of the reference row right of a0
    const size_t LastRef = fRef.size() - 2;
    while (A0 < fWidth) {
        while (fCur[Ai] <= A0) ++Ai;
        while (Bj < LastRef && fRef[Bj] <= A0) ++Bj;
        const size_t Bi = Bj + ((Bj & 1) != size_t(Black) ? 1 : 0);
        const int A1 = fCur[Ai];
        const int B1 = fRef[std::min(Bi, LastRef)];
        const int B2 = fRef[std::min(Bi + 1, LastRef + 1)];
        if (B2 < A1) {
            const TModeCode& M = Mode(TMode::Pass);
            PutBits(M.Code, M.Bits);
            A0 = B2;
        } else if (const int D = A1 - B1; D >= -3 && D <= 3) {
            static constexpr TMode kVertical[] = {TMode::VL3, TMode::VL2, TMode::VL1, TMode::V0,
                                                  TMode::VR1, TMode::VR2, TMode::VR3};
            const TModeCode& M = Mode(kVertical[D + 3]);
            PutBits(M.Code, M.Bits);
            A0 = A1;
            Black = !Black;
        } else {
            const int A2 = fCur[Ai + 1];
            const TModeCode& M = Mode(TMode::Horizontal);
            PutBits(M.Code, M.Bits);
            PutRun(A1 - std::max(A0, 0), Black);
            PutRun(A2 - A1, !Black);
            A0 = A2;
        }
    }
}

void TCCITTEncoder::AddRow(std::span<const uint8_t> Row) {
    if (fFinished) return;
    FindChanges(Row);
    switch (fOptions.Scheme) {
        case TCCITTScheme::ModifiedHuffman:
            Code1D();
            PadToByte();
            break;
        case TCCITTScheme::Group3:
            PutEOL();
            if (fOptions.T4Options & kT4TwoDimensional) {
                PutBits(fFirstRow ? 1 : 0, 1);
                if (fFirstRow)
                    Code1D();
                else
                    Code2D();
            } else {
                Code1D();
            }
            break;
        case TCCITTScheme::Group4:
            Code2D();
            break;
    }
    fCur.swap(fRef);
    fFirstRow = false;
}

void TCCITTEncoder::Finish() {
    if (fFinished) return;
    fFinished = true;
    if (fOptions.Scheme == TCCITTScheme::Group4) {
        PutBits(kEOLCode, kEOLBits);
        PutBits(kEOLCode, kEOLBits);
    } else if (fOptions.Scheme == TCCITTScheme::Group3 &&
               (fOptions.T4Options & kT4TwoDimensional)) {
        PutEOL();
    }
    PadToByte();
}

bool CCITTEncode(std::span<const uint8_t> Pixels, size_t RowStride, int Width, int Rows,
                 const TCCITTEncodeOptions& Options, std::vector<uint8_t>& Out) {
    if (Width < 1 || Rows < 1) return false;
    const size_t RowBytes = (size_t(Width) + 7) / 8;
    if (RowStride < RowBytes) return false;
    if (Pixels.size() < RowBytes || (Pixels.size() - RowBytes) / RowStride < size_t(Rows - 1))
        return false;
    TCCITTEncoder Encoder(Width, Options, Out);
    for (int y = 0; y < Rows; ++y) Encoder.AddRow(Pixels.subspan(size_t(y) * RowStride, RowBytes));
    Encoder.Finish();
    return true;
}

}  // namespace tessaly
