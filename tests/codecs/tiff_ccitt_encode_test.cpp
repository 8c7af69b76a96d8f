#include "codecs/tiff/tiff_ccitt_encode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_decode.h"
#include "reference_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
using Bytes = std::vector<uint8_t>;

// A bilevel picture, one bit per pixel, 1 = black, rows of (Width + 7) / 8 bytes.
struct TBilevel {
    int Width = 0, Height = 0;
    Bytes Bits;
    size_t RowBytes() const { return (size_t(Width) + 7) / 8; }
    bool Black(int x, int y) const {
        return (Bits[size_t(y) * RowBytes() + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
    }
    void Set(int x, int y) { Bits[size_t(y) * RowBytes() + size_t(x >> 3)] |= 0x80 >> (x & 7); }
};

TBilevel Blank(int Width, int Height) {
    return {Width, Height, Bytes(size_t(Height) * ((size_t(Width) + 7) / 8), 0)};
}

uint32_t gSeed = 2024;
uint32_t Random() {
    gSeed = gSeed * 1664525u + 1013904223u;
    return gSeed >> 8;
}

// Pictures that reach every coding mode: pure noise (short runs, horizontal mode), rows that
// differ slightly from the row above (vertical and pass modes), long runs past the make-up
// codes, stripes and a picture whose rows start black.
TBilevel Pattern(const std::string& Kind, int Width, int Height) {
    TBilevel P = Blank(Width, Height);
    for (int y = 0; y < Height; ++y) {
        if (Kind == "black") {
            for (int x = 0; x < Width; ++x) P.Set(x, y);
        } else if (Kind == "alternating") {
            for (int x = (y & 1); x < Width; x += 2) P.Set(x, y);
        } else if (Kind == "noise") {
            for (int x = 0; x < Width; ++x)
                if (Random() & 1) P.Set(x, y);
        } else if (Kind == "runs") {
            // Runs of random lengths up to 4000, each row starting with the colour of y.
            bool black = y % 3 == 0;
            for (int x = 0; x < Width;) {
                const int run = 1 + int(Random() % (Random() & 1 ? 12 : 4000));
                for (int i = x; i < x + run && i < Width; ++i)
                    if (black) P.Set(i, y);
                x += run;
                black = !black;
            }
        } else if (Kind == "drift") {
            // Black bars whose edges move by -5..5 pixels from row to row.
            for (int b = 0; b < 12; ++b) {
                const int left = (b * Width / 12 + y * ((b % 11) - 5) + 4 * Width) % Width;
                const int len = 1 + (b * 7 + y) % std::max(1, Width / 15);
                for (int x = left; x < left + len && x < Width; ++x) P.Set(x, y);
            }
        }
    }
    return P;
}

Bytes Encode(const TBilevel& P, const TCCITTEncodeOptions& O) {
    Bytes Out;
    EXPECT_TRUE(CCITTEncode(P.Bits, P.RowBytes(), P.Width, P.Height, O, Out));
    return Out;
}

TCCITTEncodeOptions Opts(TCCITTScheme S, int64_t T4 = 0, bool Reverse = false) {
    TCCITTEncodeOptions O;
    O.Scheme = S;
    O.T4Options = T4;
    O.ReverseBits = Reverse;
    return O;
}

TEST(TiffCcittEncode, WorkedExamplesBitForBit) {
    // A 3000-pixel white row: make-up 2560 (000000011111), make-up 384 (00110111) and the
    // terminating code for 56 (01011001), padded with zeros to a byte.
    EXPECT_EQ(Encode(Blank(3000, 1), Opts(TCCITTScheme::ModifiedHuffman)),
              (Bytes{0x01, 0xF3, 0x75, 0x90}));
    // A black row starts with a white run of 0 (00110101), then black 2560 (000000011111),
    // black 384 (000000110100) and black 56 (000000101000).
    EXPECT_EQ(Encode(Pattern("black", 3000, 1), Opts(TCCITTScheme::ModifiedHuffman)),
              (Bytes{0x35, 0x01, 0xF0, 0x34, 0x02, 0x80}));
    // Eight black pixels: white 0, black 8 (000101). Modified Huffman pads every row.
    EXPECT_EQ(Encode(Pattern("black", 8, 2), Opts(TCCITTScheme::ModifiedHuffman)),
              (Bytes{0x35, 0x14, 0x35, 0x14}));
    // Group 4: a white row is V0 (1) against the white row above; two EOLs end the strip.
    EXPECT_EQ(Encode(Blank(8, 1), Opts(TCCITTScheme::Group4)), (Bytes{0x80, 0x08, 0x00, 0x80}));
    // Group 3 one-dimensional: EOL, white 8 (10011), EOL, white 8, then zero padding.
    EXPECT_EQ(Encode(Blank(8, 2), Opts(TCCITTScheme::Group3)),
              (Bytes{0x00, 0x19, 0x80, 0x0C, 0xC0}));
    // Group 3 two-dimensional with fill bits: every EOL ends a byte and is followed by the tag
    // bit (1: the first row one-dimensional, 0: V0 against it); one EOL ends the strip.
    EXPECT_EQ(Encode(Blank(8, 2), Opts(TCCITTScheme::Group3, kT4TwoDimensional | kT4FillBits)),
              (Bytes{0x00, 0x01, 0xCC, 0x00, 0x01, 0x40, 0x01}));
    // FillOrder 2 reverses every byte.
    EXPECT_EQ(Encode(Blank(3000, 1), Opts(TCCITTScheme::ModifiedHuffman, 0, true)),
              (Bytes{0x80, 0xCF, 0xAE, 0x09}));
}

// The picture a decoder returned, compared pixel by pixel; names the first difference.
::testing::AssertionResult SamePixels(const TBilevel& Want, const Bytes& GotBits) {
    if (GotBits.size() != Want.Bits.size())
        return ::testing::AssertionFailure() << "size " << GotBits.size();
    const TBilevel Got{Want.Width, Want.Height, GotBits};
    for (int y = 0; y < Want.Height; ++y)
        for (int x = 0; x < Want.Width; ++x)
            if (Got.Black(x, y) != Want.Black(x, y))
                return ::testing::AssertionFailure() << "first difference at " << x << "," << y;
    return ::testing::AssertionSuccess();
}

struct TCase {
    std::string Kind;
    int Width, Height;
};

const std::vector<TCase>& Cases() {
    static const std::vector<TCase> kCases = {
        {"white", 1, 1},      {"black", 1, 5},          {"noise", 7, 9},    {"alternating", 8, 8},
        {"noise", 9, 40},     {"white", 1728, 3},       {"black", 1728, 2}, {"runs", 1728, 60},
        {"drift", 1728, 120}, {"alternating", 1728, 4}, {"runs", 3001, 20}, {"drift", 4000, 30},
        {"noise", 300, 50},   {"runs", 9000, 3},        {"drift", 33, 200},
    };
    return kCases;
}

struct TScheme {
    const char* Name;
    TCCITTEncodeOptions Options;
    int Compression;  // the TIFF compression code
};

std::vector<TScheme> Schemes() {
    return {
        {"mh", Opts(TCCITTScheme::ModifiedHuffman), 2},
        {"g3", Opts(TCCITTScheme::Group3), 3},
        {"g3fill", Opts(TCCITTScheme::Group3, kT4FillBits), 3},
        {"g32d", Opts(TCCITTScheme::Group3, kT4TwoDimensional), 3},
        {"g32dfill", Opts(TCCITTScheme::Group3, kT4TwoDimensional | kT4FillBits), 3},
        {"g4", Opts(TCCITTScheme::Group4), 4},
        {"g4msb", Opts(TCCITTScheme::Group4, 0, true), 4},
        {"g32dmsb", Opts(TCCITTScheme::Group3, kT4TwoDimensional, true), 3},
    };
}

TEST(TiffCcittEncode, OwnDecoderReadsBackEveryScheme) {
    for (const TScheme& S : Schemes())
        for (const TCase& C : Cases()) {
            const TBilevel P = Pattern(C.Kind, C.Width, C.Height);
            Bytes Code = Encode(P, S.Options);
            if (S.Options.ReverseBits) TIFFReverseBits(Code);
            Bytes Back(P.Bits.size(), 0xFF);
            const TCCITTDecodeResult R =
                CCITTDecode(Code, P.Width, P.Height, P.RowBytes(), S.Options.Scheme,
                            S.Options.T4Options, Back.data());
            EXPECT_EQ(R.Rows, P.Height) << S.Name << " " << C.Kind << " " << C.Width;
            EXPECT_EQ(R.BrokenRows, 0) << S.Name << " " << C.Kind << " " << C.Width;
            EXPECT_TRUE(SamePixels(P, Back)) << S.Name << " " << C.Kind << " " << C.Width;
        }
}

TEST(TiffCcittEncode, InvertedInputAndRowByRowGiveTheSameBytes) {
    // The container's bilevel rows (1 = white) coded with InvertInput equal the black-is-one
    // rows; feeding rows one at a time with a padding byte after each gives the same strip.
    const TBilevel P = Pattern("drift", 1728, 40);
    Bytes Inverted = P.Bits;
    for (uint8_t& B : Inverted) B = uint8_t(~B);
    TCCITTEncodeOptions O = Opts(TCCITTScheme::Group4);
    const Bytes Want = Encode(P, O);
    O.InvertInput = true;
    Bytes Got;
    TCCITTEncoder E(P.Width, O, Got);
    for (int y = 0; y < P.Height; ++y) {
        Bytes Row(Inverted.begin() + ptrdiff_t(size_t(y) * P.RowBytes()),
                  Inverted.begin() + ptrdiff_t(size_t(y + 1) * P.RowBytes()));
        Row.push_back(0x5A);
        E.AddRow(Row);
    }
    E.Finish();
    EXPECT_EQ(Got, Want);
}

TEST(TiffCcittEncode, RefusesRowsItDoesNotHave) {
    Bytes Out;
    const Bytes Two(2, 0);
    EXPECT_FALSE(CCITTEncode(Two, 2, 0, 1, {}, Out));
    EXPECT_FALSE(CCITTEncode(Two, 2, 9, 0, {}, Out));
    EXPECT_FALSE(CCITTEncode(Two, 1, 9, 1, {}, Out));   // stride shorter than a row
    EXPECT_FALSE(CCITTEncode(Two, 2, 17, 1, {}, Out));  // one row of 3 bytes needed
    EXPECT_FALSE(CCITTEncode(Two, 1, 8, 3, {}, Out));   // three rows needed
    EXPECT_TRUE(Out.empty());
    EXPECT_TRUE(CCITTEncode(Two, 1, 8, 2, {}, Out));
}

// A single-strip little-endian TIFF around one CCITT strip: 1-bit WhiteIsZero.
Bytes WrapInTiff(int Width, int Height, int Compression, int64_t T4Options, bool Reverse,
                 const Bytes& Strip) {
    Bytes f{'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) {
        f.push_back(uint8_t(v));
        f.push_back(uint8_t(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    struct TEntry {
        int Tag, Type;
        uint32_t Value;
    };
    std::vector<TEntry> e = {{256, 4, uint32_t(Width)},
                             {257, 4, uint32_t(Height)},
                             {258, 3, 1},
                             {259, 3, uint32_t(Compression)},
                             {262, 3, 0},
                             {266, 3, Reverse ? 2u : 1u},
                             {273, 4, 0},
                             {277, 3, 1},
                             {278, 4, uint32_t(Height)},
                             {279, 4, uint32_t(Strip.size())}};
    if (Compression == 3) e.push_back({292, 4, uint32_t(T4Options)});
    const uint32_t stripAt = uint32_t(8 + 2 + e.size() * 12 + 4);
    put16(uint32_t(e.size()));
    for (const TEntry& x : e) {
        put16(uint32_t(x.Tag));
        put16(uint32_t(x.Type));
        put32(1);
        const uint32_t v = x.Tag == 273 ? stripAt : x.Value;
        if (x.Type == 3) {
            put16(v);
            put16(0);
        } else {
            put32(v);
        }
    }
    put32(0);
    f.insert(f.end(), Strip.begin(), Strip.end());
    return f;
}

TEST(TiffCcittEncode, LibtiffDecodesTheExactPixels) {
    // Pillow reads CCITT TIFF data through libtiff: one python3 process for every case,
    // writing one byte per pixel (0 black, 255 white).
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/python3"));
    TempDir tmp;
    const std::string script =
        "import sys\nfrom PIL import Image\nfor n in sys.argv[1:]:\n"
        "    try:\n"
        "        px = Image.open(n + '.tif').convert('L').tobytes()\n"
        "    except Exception as e:\n"
        "        px = str(e).encode()\n"
        "    open(n + '.raw', 'wb').write(px)\n";
    WriteFileBytes(tmp / "dec.py", Bytes(script.begin(), script.end()));
    std::string cmd = "/usr/bin/python3 " + Quote(tmp / "dec.py");
    struct TFile {
        std::string Name;
        TBilevel Picture;
    };
    std::vector<TFile> files;
    for (const TScheme& S : Schemes())
        for (size_t i = 0; i < Cases().size(); ++i) {
            const TCase& C = Cases()[i];
            // libtiff 4.5 keeps room for the width rounded up to 32 runs per row when it
            // decodes without a reference row; a row that starts black and changes at every
            // pixel has width + 1 runs (the first white run is 0), which it refuses when the
            // width is a multiple of 32. Our own decoder reads those rows (test above).
            const bool OneD = S.Compression == 2 || !(S.Options.T4Options & kT4TwoDimensional);
            if (OneD && S.Compression != 4 && C.Kind == "alternating" && C.Width % 32 == 0)
                continue;
            TFile F{std::string(S.Name) + "_" + std::to_string(i),
                    Pattern(C.Kind, C.Width, C.Height)};
            WriteFileBytes(tmp / (F.Name + ".tif"),
                           WrapInTiff(C.Width, C.Height, S.Compression, S.Options.T4Options,
                                      S.Options.ReverseBits, Encode(F.Picture, S.Options)));
            cmd += ' ' + Quote(tmp / F.Name);
            files.push_back(std::move(F));
        }
    cmd += " 2>" + Quote(tmp / "err");
    if (RunShell(cmd) != 0) {
        const Bytes err = ReadFileBytes(tmp / "err");
        FAIL() << std::string(err.begin(), err.end());
    }
    for (const TFile& F : files) {
        const Bytes Grey = ReadFileBytes(tmp / (F.Name + ".raw"));
        const TBilevel& P = F.Picture;
        if (Grey.size() != size_t(P.Width) * size_t(P.Height)) {
            ADD_FAILURE() << F.Name << ": " << std::string(Grey.begin(), Grey.end());
            continue;
        }
        TBilevel Got = Blank(P.Width, P.Height);
        for (int y = 0; y < P.Height; ++y)
            for (int x = 0; x < P.Width; ++x)
                if (Grey[size_t(y) * size_t(P.Width) + size_t(x)] == 0) Got.Set(x, y);
        EXPECT_TRUE(SamePixels(P, Got.Bits)) << F.Name;
    }
}

}  // namespace
}  // namespace tessaly
