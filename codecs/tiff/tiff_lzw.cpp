#include "codecs/tiff/tiff_lzw.h"

#include <algorithm>
#include <array>
#include <cstring>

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

bool TIFFLZWDecompressPlain(std::span<const uint8_t> Input, std::vector<uint8_t>& Output,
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

namespace {

// The codes of a stream written most significant bit first, from a 64-bit word whose top bits
// come next. A refill takes eight bytes at once while eight are left (adding again, at the
// same place, the bits of the byte it took in part, which leaves them as they were), then
// single bytes.
class TCodeReader {
  public:
    explicit TCodeReader(std::span<const uint8_t> Input)
        : fPos(Input.data()), fEnd(Input.data() + Input.size()) {}

    // The next code of Width bits; false when fewer bits than that are left.
    bool Next(int Width, int& Code) {
        if (fCount < Width) {
            Refill();
            if (fCount < Width) return false;
        }
        Code = int(fBits >> (64 - Width));
        fBits <<= Width;
        fCount -= Width;
        return true;
    }

  private:
    void Refill() {
        if (fEnd - fPos >= 8) {
            uint64_t V;
            std::memcpy(&V, fPos, 8);
            V = __builtin_bswap64(V);
            fBits |= V >> fCount;
            fPos += (63 - fCount) >> 3;
            fCount |= 56;
            return;
        }
        while (fCount <= 56 && fPos < fEnd) {
            fBits |= uint64_t(*fPos++) << (56 - fCount);
            fCount += 8;
        }
    }

    const uint8_t* fPos;
    const uint8_t* fEnd;
    uint64_t fBits = 0;
    int fCount = 0;
};

// Copies Len bytes of the output from Src to Dst (Src before Dst; Src + Len at most Dst, or
// Dst + 1 for a string that ends with its own first byte, which the caller writes after).
// Short strings move as one 16- or 32-byte block where the buffer has room for it: the bytes
// beyond Len are written again by the codes that follow.
inline void CopyString(uint8_t* Out, size_t Src, size_t Dst, size_t Len, size_t Room) {
    if (Len <= 16 && Dst + 16 <= Room) {
        uint8_t T[16];
        std::memcpy(T, Out + Src, 16);
        std::memcpy(Out + Dst, T, 16);
    } else if (Len <= 32 && Dst + 32 <= Room) {
        uint8_t T[32];
        std::memcpy(T, Out + Src, 32);
        std::memcpy(Out + Dst, T, 32);
    } else {
        std::memmove(Out + Dst, Out + Src, Len);
    }
}

}  // namespace

bool TIFFLZWDecompress(std::span<const uint8_t> Input, std::vector<uint8_t>& Output,
                       size_t MaxOutput) {
    const bool OldBitOrder = Input.size() >= 2 && Input[0] == 0 && (Input[1] & 1);
    if (OldBitOrder) return TIFFLZWDecompressPlain(Input, Output, MaxOutput);

    // The room for the whole block; what is not decoded is cut off at the end.
    if (Output.size() != MaxOutput) Output.resize(MaxOutput);
    uint8_t* const Out = Output.data();
    // Where each entry's string was written, and its length.
    std::array<size_t, kTableSize> Offset;
    std::array<uint16_t, kTableSize> Length;
    TCodeReader Codes(Input);
    size_t Pos = 0;
    int Width = 9;
    int Next = kFirstFree;
    int Prev = -1;
    size_t PrevPos = 0, PrevLen = 0;
    bool Ok = true;

    while (Pos < MaxOutput) {
        int Code;
        if (!Codes.Next(Width, Code)) break;  // the data end
        if (Code == kEndOfInformation) break;
        if (Code == kClear) {
            Width = 9;
            Next = kFirstFree;
            Prev = -1;
            continue;
        }
        if (Prev < 0) {
            if (Code >= 256) {
                Ok = false;
                break;
            }
            PrevPos = Pos;
            PrevLen = 1;
            Out[Pos++] = uint8_t(Code);
            Prev = Code;
            continue;
        }
        if (Code > Next || (Code == Next && Next >= kTableSize)) break;  // ends silently

        // The code's string: a byte, an entry's stretch of the output, or (for the code about
        // to be made) the previous string followed by its own first byte.
        size_t Src, Len;
        if (Code < 256) {
            Src = 0;
            Len = 1;
        } else if (Code < Next) {
            Src = Offset[size_t(Code)];
            Len = Length[size_t(Code)];
        } else {
            Src = PrevPos;
            Len = PrevLen + 1;
        }
        if (Len > MaxOutput - Pos) {
            // Cut at the end of the block (never a single byte, as Pos < MaxOutput), byte by
            // byte: the last byte of a new code's string is its first, written just before.
            for (size_t i = 0; Pos < MaxOutput; ++i, ++Pos) Out[Pos] = Out[Src + i];
            break;
        }
        if (Code < 256) {
            Out[Pos] = uint8_t(Code);
        } else {
            CopyString(Out, Src, Pos, Code < Next ? Len : PrevLen, MaxOutput);
            if (Code == Next) Out[Pos + PrevLen] = Out[PrevPos];
        }
        if (Next < kTableSize) {
            // The new entry: the previous string and the first byte of this one, which follow
            // each other in the output.
            Offset[size_t(Next)] = PrevPos;
            Length[size_t(Next)] = uint16_t(PrevLen + 1);
            ++Next;
            if (Next + 1 >= (1 << Width) && Width < 12) ++Width;
        }
        PrevPos = Pos;
        PrevLen = Len;
        Pos += Len;
        Prev = Code;
    }
    Output.resize(Pos);
    return Ok;
}

}  // namespace tessaly
