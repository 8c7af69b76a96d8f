#include "codecs/tiff/tiff_ccitt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codecs/tiff/ccitt_tables.h"

namespace tessaly {

using namespace ccitt;

namespace {

constexpr int kRunPeek = 13;  // the longest run code
constexpr int kModePeek = 7;  // the longest mode code

struct TRunEntry {
    int16_t Run = -1;
    uint8_t Bits = 0;
};
struct TModeEntry {
    TMode Mode = TMode::Extension;
    uint8_t Bits = 0;
};

// Look-up tables indexed by the next 13 (runs) or 7 (modes) bits: every index that starts
// with a code word holds that code word's meaning.
struct TTables {
    std::array<TRunEntry, 1 << kRunPeek> White, Black;
    std::array<TModeEntry, 1 << kModePeek> Modes;

    TTables() {
        auto Fill = [](std::array<TRunEntry, 1 << kRunPeek>& T, std::span<const TRunCode> Codes) {
            for (const TRunCode& C : Codes) {
                const int Free = kRunPeek - C.Bits;
                for (int i = 0; i < (1 << Free); ++i)
                    T[size_t(C.Code << Free | i)] = {int16_t(C.Run), C.Bits};
            }
        };
        Fill(White, WhiteTerminating());
        Fill(White, WhiteMakeUp());
        Fill(White, ExtendedMakeUp());
        Fill(Black, BlackTerminating());
        Fill(Black, BlackMakeUp());
        Fill(Black, ExtendedMakeUp());
        for (const TModeCode& C : ModeCodes()) {
            const int Free = kModePeek - C.Bits;
            for (int i = 0; i < (1 << Free); ++i)
                Modes[size_t(C.Code << Free | i)] = {C.Mode, C.Bits};
        }
    }
};

const TTables& Tables() {
    static const TTables T;
    return T;
}

class TBitReader {
  public:
    explicit TBitReader(std::span<const uint8_t> Data)
        : fData(Data), fEnd(uint64_t(Data.size()) * 8) {}

    // The next Count (at most 25) bits, zeros past the end of the data.
    uint32_t Peek(int Count) const {
        const size_t Byte = size_t(fPos >> 3);
        uint32_t W = 0;
        for (size_t i = 0; i < 4; ++i) W = W << 8 | (Byte + i < fData.size() ? fData[Byte + i] : 0);
        return (W << (fPos & 7)) >> (32 - Count);
    }
    void Skip(int Count) { fPos += uint64_t(Count); }
    bool AtEnd() const { return fPos >= fEnd; }
    void AlignToByte() { fPos = (fPos + 7) & ~uint64_t(7); }
    uint64_t Position() const { return fPos; }
    void SetPosition(uint64_t Pos) { fPos = Pos; }

    // Skips fill bits and an end-of-line code when they come next: at least 11 zero bits
    // followed by a 1. Returns true when one was skipped.
    bool SkipEOL() {
        uint64_t P = fPos;
        int Zeros = 0;
        while (P < fEnd && Zeros < 4096) {
            const uint8_t Bit = (fData[size_t(P >> 3)] >> (7 - (P & 7))) & 1;
            ++P;
            if (Bit) {
                if (Zeros < 11) return false;
                fPos = P;
                return true;
            }
            ++Zeros;
        }
        if (Zeros >= 11) fPos = P;  // zeros to the end: nothing follows
        return false;
    }
    // Moves past the next end-of-line code anywhere ahead; false when there is none.
    bool FindEOL() {
        while (!AtEnd()) {
            if (Peek(12) == kEOLCode) {
                Skip(12);
                return true;
            }
            Skip(1);
        }
        return false;
    }

  private:
    std::span<const uint8_t> fData;
    uint64_t fEnd;
    uint64_t fPos = 0;
};

// A run of one colour: make-up codes and a terminating code. -1 for an invalid code or data
// that ends first.
int ReadRun(TBitReader& R, bool Black) {
    const auto& T = Black ? Tables().Black : Tables().White;
    int Total = 0;
    for (;;) {
        if (R.AtEnd()) return -1;
        const TRunEntry& E = T[R.Peek(kRunPeek)];
        if (E.Bits == 0) return -1;
        R.Skip(E.Bits);
        Total += E.Run;
        if (E.Run < 64) return Total;
        if (Total > (1 << 24)) return -1;
    }
}

// Changes: the positions where the colour switches, starting from white; Changes[0] is the
// start of the first black run (0 when the row starts black).
bool Decode1D(TBitReader& R, int Width, std::vector<int>& Changes) {
    Changes.clear();
    int A0 = 0;
    bool Black = false;
    while (A0 < Width) {
        const int Run = ReadRun(R, Black);
        if (Run < 0) return false;
        A0 = std::min(A0 + Run, Width);
        Changes.push_back(A0);
        Black = !Black;
    }
    return true;
}

// Ref holds the reference row's changes followed by two entries of Width.
bool Decode2D(TBitReader& R, int Width, const std::vector<int>& Ref, std::vector<int>& Changes) {
    Changes.clear();
    int A0 = -1;
    bool Black = false;
    size_t Bi = 0;
    const size_t Last = Ref.size() - 2;
    while (A0 < Width) {
        // b1: the first change of the reference row right of a0 whose colour is the opposite
        // of a0's: changes at even places turn white to black.
        while (Bi > 0 && Ref[Bi - 1] > A0) --Bi;
        while (Bi < Last && Ref[Bi] <= A0) ++Bi;
        if ((Bi & 1) != size_t(Black) && Bi < Last) ++Bi;
        const int B1 = std::min(Ref[Bi], Width);
        const int B2 = std::min(Ref[std::min(Bi + 1, Last)], Width);
        if (R.AtEnd()) return false;
        const TModeEntry& M = Tables().Modes[R.Peek(kModePeek)];
        if (M.Bits == 0) return false;
        R.Skip(M.Bits);
        const int From = std::max(A0, 0);
        switch (M.Mode) {
            case TMode::Pass:
                A0 = std::max(B2, From);
                if (B2 <= From && A0 < Width) A0 = From;  // b2 not right of a0: no progress
                break;
            case TMode::Horizontal: {
                const int Run1 = ReadRun(R, Black);
                const int Run2 = Run1 < 0 ? -1 : ReadRun(R, !Black);
                if (Run2 < 0) return false;
                const int A1 = std::min(From + Run1, Width);
                const int A2 = std::min(A1 + Run2, Width);
                Changes.push_back(A1);
                Changes.push_back(A2);
                A0 = A2;
                break;
            }
            case TMode::Extension:
                return false;  // uncompressed mode is not read
            default: {
                static constexpr int kShift[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};
                const int A1 = std::clamp(B1 + kShift[int(M.Mode)], From, Width);
                Changes.push_back(A1);
                A0 = A1;
                Black = !Black;
                break;
            }
        }
    }
    return true;
}

void PaintRow(const std::vector<int>& Changes, int Width, uint8_t* Row, size_t RowBytes) {
    std::memset(Row, 0, RowBytes);
    for (size_t i = 0; i < Changes.size(); i += 2) {
        const int From = Changes[i];
        const int To = i + 1 < Changes.size() ? Changes[i + 1] : Width;
        for (int x = From; x < To && x < Width; ++x) Row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
}

}  // namespace

TCCITTDecodeResult CCITTDecode(std::span<const uint8_t> Data, int Width, int Rows, size_t RowBytes,
                               TCCITTScheme Scheme, int64_t T4Options, uint8_t* Out) {
    TCCITTDecodeResult Result;
    if (Width <= 0 || Rows <= 0 || RowBytes * 8 < size_t(Width)) return Result;
    std::memset(Out, 0, RowBytes * size_t(Rows));
    TBitReader R(Data);
    std::vector<int> Ref{Width, Width}, Cur;
    Ref.reserve(size_t(Width) + 4);
    Cur.reserve(size_t(Width) + 4);
    const bool Group3TwoD = Scheme == TCCITTScheme::Group3 && (T4Options & 1);
    auto Broken = [&Result](int y) {
        if (Result.BrokenRows++ == 0) Result.FirstBroken = y;
    };
    for (int y = 0; y < Rows; ++y) {
        if (Scheme == TCCITTScheme::ModifiedHuffman && y > 0) R.AlignToByte();
        bool TwoD = Scheme == TCCITTScheme::Group4;
        if (Scheme == TCCITTScheme::Group3) {
            if (R.SkipEOL()) {
                // A second end-of-line right after the first ends the page.
                const uint64_t Mark = R.Position();
                if (!Group3TwoD && R.SkipEOL()) {
                    Result.PageEnded = true;
                    break;
                }
                R.SetPosition(Mark);
            }
            if (Group3TwoD) {
                TwoD = R.Peek(1) == 0;
                R.Skip(1);
            }
        }
        if (R.AtEnd()) break;
        const bool Ok = TwoD ? Decode2D(R, Width, Ref, Cur) : Decode1D(R, Width, Cur);
        if (!Ok) {
            // Keep what the row got, white from where it broke off; group 3 data may pick up
            // again at the next end-of-line.
            Broken(y);
            if (Cur.size() % 2) Cur.pop_back();
            PaintRow(Cur, Width, Out + size_t(y) * RowBytes, RowBytes);
            Result.Rows = y + 1;
            if (Scheme != TCCITTScheme::Group3 || !R.FindEOL()) break;
            // The position is after that end-of-line: step back so that the next row sees it.
            R.SetPosition(R.Position() - 12);
            Cur.clear();
            Ref.assign({Width, Width});
            continue;
        }
        PaintRow(Cur, Width, Out + size_t(y) * RowBytes, RowBytes);
        Ref.assign(Cur.begin(), Cur.end());
        Ref.push_back(Width);
        Ref.push_back(Width);
        Result.Rows = y + 1;
    }
    return Result;
}

}  // namespace tessaly
