#include "codecs/tiff/tiff_lzw.h"

#include <algorithm>
#include <array>

namespace tessaly {

namespace {

constexpr int kClear = 256;
constexpr int kEndOfInformation = 257;
constexpr int kFirstFree = 258;
constexpr int kTableSize = 4096;

struct TStringTable {
    std::array<uint16_t, kTableSize> Prefix{};
    std::array<uint8_t, kTableSize> Last{};
    std::array<uint8_t, kTableSize> First{};
    std::array<uint16_t, kTableSize> Length{};

    TStringTable() {
        for (int i = 0; i < 256; ++i) {
            Last[size_t(i)] = First[size_t(i)] = uint8_t(i);
            Length[size_t(i)] = 1;
        }
    }
};

// Appends the string of Code, cut at MaxOutput.
void Emit(const TStringTable& T, int Code, std::vector<uint8_t>& Out, size_t MaxOutput) {
    const size_t Len = T.Length[size_t(Code)];
    const size_t Start = Out.size();
    const size_t Fit = std::min(Len, MaxOutput - Start);
    Out.resize(Start + Fit);
    uint8_t* Dst = Out.data() + Start;
    int C = Code;
    for (size_t i = Len; i-- > 0;) {
        if (i < Fit) Dst[i] = T.Last[size_t(C)];
        C = T.Prefix[size_t(C)];
    }
}

}  // namespace

bool TIFFLZWDecompress(std::span<const uint8_t> Input, std::vector<uint8_t>& Output,
                       size_t MaxOutput) {
    Output.clear();
    Output.reserve(std::min<size_t>(MaxOutput, size_t(64) << 20));
    const bool OldBitOrder = Input.size() >= 2 && Input[0] == 0 && (Input[1] & 1);
    // The GIF-style stream grows the width when the next free code reaches 2^width; the TIFF
    // stream one code earlier.
    const int EarlyChange = OldBitOrder ? 0 : 1;

    static const TStringTable kInitial;
    TStringTable T = kInitial;
    size_t InPos = 0;
    uint64_t Acc = 0;
    int AccBits = 0;
    int Width = 9;
    int Next = kFirstFree;
    int Prev = -1;

    while (Output.size() < MaxOutput) {
        while (AccBits < Width && InPos < Input.size()) {
            if (OldBitOrder)
                Acc |= uint64_t(Input[InPos++]) << AccBits;
            else
                Acc = Acc << 8 | Input[InPos++];
            AccBits += 8;
        }
        if (AccBits < Width) break;  // the data ends
        int Code;
        if (OldBitOrder) {
            Code = int(Acc & ((1u << Width) - 1));
            Acc >>= Width;
        } else {
            Code = int(Acc >> (AccBits - Width) & ((1u << Width) - 1));
        }
        AccBits -= Width;

        if (Code == kEndOfInformation) break;
        if (Code == kClear) {
            Width = 9;
            Next = kFirstFree;
            Prev = -1;
            continue;
        }
        if (Prev < 0) {
            if (Code >= 256) return false;
            Emit(T, Code, Output, MaxOutput);
            Prev = Code;
            continue;
        }
        if (Code > Next || (Code == Next && Next >= kTableSize)) break;  // ends silently
        const bool Known = Code < Next;
        if (Next < kTableSize) {
            // New entry: the previous string followed by the first byte of the current one
            // (which for a code not yet known is the previous string's first byte).
            const size_t N = size_t(Next);
            T.Prefix[N] = uint16_t(Prev);
            T.First[N] = T.First[size_t(Prev)];
            T.Last[N] = Known ? T.First[size_t(Code)] : T.First[size_t(Prev)];
            T.Length[N] = uint16_t(std::min<int>(T.Length[size_t(Prev)] + 1, 0xFFFF));
            ++Next;
            if (Next + EarlyChange >= (1 << Width) && Width < 12) ++Width;
        }
        Emit(T, Code, Output, MaxOutput);
        Prev = Code;
    }
    return true;
}

}  // namespace tessaly
