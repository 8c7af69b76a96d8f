/*
 * Checks three pieces of the TIFF writer: the horizontal predictor on 8- and 16-bit rows, the
 * Deflate encoder (round-tripped through TIFFInflate), and that libtiff, through Pillow, reads
 * back a single-strip file built here with both. Noise and WrapInTiff feed the last test: noisy
 * rows are predicted, deflated row by row, wrapped in a minimal header and decoded by a Python
 * script. The expected pixels are the original rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/tiff/tiff_decode.h"
#include "codecs/tiff/tiff_deflate_encode.h"
#include "codecs/tiff/tiff_predictor.h"
#include "reference_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
using Bytes = std::vector<uint8_t>;

// Shared generator state: each Noise call continues the sequence, so the data any test gets
// depends on which calls ran before it in the process.
uint32_t gSeed = 77;
Bytes Noise(size_t Count) {
    Bytes b(Count);
    for (uint8_t& v : b) {
        gSeed = gSeed * 1664525u + 1013904223u;
        // Only the top byte is kept, since the low bits of this linear congruential step repeat
        // with short periods.
        v = uint8_t(gSeed >> 24);
    }
    return b;
}

// The differences come from the original left neighbour, not the already-changed one. Worked
// trace: 15-10=5, 10-20=-10→246, 30-30=0, then 5-15=-10→246, 255-10=245, 0-30=-30→226.
TEST(TiffPredictor, DifferencesToTheLeftNeighbourPerSample) {
    // 8-bit RGB: the first pixel stays, the others become differences modulo 256.
    Bytes Row{10, 20, 30, 15, 10, 30, 5, 255, 0};
    ASSERT_TRUE(TIFFApplyHorizontalPredictor(Row, 3, 3, 8, false));
    EXPECT_EQ(Row, (Bytes{10, 20, 30, 5, 246, 0, 246, 245, 226}));
    // 16-bit grey, big- and little-endian: 0x0102, 0x0100 -> 0x0102, 0xFFFE.
    Bytes Big{1, 2, 1, 0}, Little{2, 1, 0, 1};
    ASSERT_TRUE(TIFFApplyHorizontalPredictor(Big, 2, 1, 16, false));
    ASSERT_TRUE(TIFFApplyHorizontalPredictor(Little, 2, 1, 16, true));
    EXPECT_EQ(Big, (Bytes{1, 2, 0xFF, 0xFE}));
    EXPECT_EQ(Little, (Bytes{2, 1, 0xFE, 0xFF}));
    // Other widths and short rows are refused and left alone.
    Bytes Short{1, 2, 3};
    // Two 16-bit samples need 4 bytes and only 3 are given; the next two calls use an unsupported
    // 4-bit depth and zero samples per pixel.
    EXPECT_FALSE(TIFFApplyHorizontalPredictor(Short, 2, 1, 16, true));
    EXPECT_FALSE(TIFFApplyHorizontalPredictor(Short, 3, 1, 4, true));
    EXPECT_FALSE(TIFFApplyHorizontalPredictor(Short, 1, 0, 8, true));
    EXPECT_EQ(Short, (Bytes{1, 2, 3}));
}

// The level maps 0→1, 1→6 and 2→9, and the unknown level 7 falls back to 6.
TEST(TiffDeflate, LevelsGiveStreamsThatInflateToTheData) {
    EXPECT_EQ(TIFFDeflateLevel(0), 1);
    EXPECT_EQ(TIFFDeflateLevel(1), 6);
    EXPECT_EQ(TIFFDeflateLevel(2), 9);
    EXPECT_EQ(TIFFDeflateLevel(7), 6);
    Bytes Data;
    for (uint64_t i = 0; i < 300000; ++i) Data.push_back(uint8_t((i * i / 7) % 13));
    const Bytes Tail = Noise(70000);  // incompressible, more than one output chunk
    Data.insert(Data.end(), Tail.begin(), Tail.end());
    std::vector<size_t> Sizes;
    for (int Level : {0, 1, 2}) {
        Bytes Out{0xAB};  // appended after what is there
        TTIFFDeflateEncoder E(Level, Out);
        // In rows of 1000 bytes, as the writer feeds them.
        for (size_t p = 0; p < Data.size(); p += 1000)
            ASSERT_TRUE(E.Add(std::span(Data).subspan(p, std::min<size_t>(1000, Data.size() - p))));
        ASSERT_TRUE(E.Finish());
        // Once Finish has run, further input is refused.
        EXPECT_FALSE(E.Add(Data));  // finished
        ASSERT_EQ(Out[0], 0xAB);
        EXPECT_EQ(Out[1], 0x78);  // zlib header, 32 KiB window
        Bytes Back;
        // The limit of Data.size()+10 caps the inflated size, so a stream that decoded to too much
        // would not report Done.
        EXPECT_EQ(TIFFInflate(std::span(Out).subspan(1), Back, Data.size() + 10),
                  TInflateResult::Done);
        EXPECT_TRUE(Back == Data) << Level;
        Sizes.push_back(Out.size());
    }
    // Level 0 (zlib 1) must come out larger than level 2 (zlib 9) on this data.
    EXPECT_GT(Sizes[0], Sizes[2]);
    Bytes Empty;
    // Empty input must still give a complete zlib stream, and inflating it must leave Back empty
    // even though Back held one byte before.
    ASSERT_TRUE(TIFFDeflate({}, 1, Empty));
    Bytes Back{1};
    EXPECT_EQ(TIFFInflate(Empty, Back, 10), TInflateResult::Done);
    EXPECT_TRUE(Back.empty());
}

// A single-strip little-endian TIFF with Deflate (8) and the horizontal predictor.
Bytes WrapInTiff(int Width, int Height, int Samples, int Bits, const Bytes& Strip) {
    // "II" marks little-endian, 42 is the magic, and the first directory sits at offset 8, right
    // after the header.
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
        uint32_t Count, Value;
    };
    const bool Alpha = Samples == 4;
    // Photometric 1 is BlackIsZero and 2 is RGB, predictor 2 is horizontal differencing, and
    // RowsPerStrip equal to Height keeps a single strip.
    std::vector<TEntry> e = {{256, 4, 1, uint32_t(Width)},
                             {257, 4, 1, uint32_t(Height)},
                             {258, 3, uint32_t(Samples), uint32_t(Bits)},
                             {259, 3, 1, 8},
                             {262, 3, 1, Samples == 1 ? 1u : 2u},
                             {273, 4, 1, 0},
                             {277, 3, 1, uint32_t(Samples)},
                             {278, 4, 1, uint32_t(Height)},
                             {279, 4, 1, uint32_t(Strip.size())},
                             {317, 3, 1, 2}};
    if (Alpha) e.push_back({338, 3, 1, 2});
    // Header 8 + count 2 + 12 per entry + link 4. With 10 entries that is 134; the strip then
    // starts 8 bytes later at 142, after four 16-bit BitsPerSample slots, which are reserved even
    // for grey.
    const uint32_t bpsAt = uint32_t(8 + 2 + e.size() * 12 + 4);
    const uint32_t stripAt = bpsAt + 8;
    put16(uint32_t(e.size()));
    for (const TEntry& x : e) {
        put16(uint32_t(x.Tag));
        put16(uint32_t(x.Type));
        put32(x.Count);
        const uint32_t v = x.Tag == 273 ? stripAt : x.Value;
        // With 3 or 4 samples, BitsPerSample does not fit the 4-byte field, so it points at bpsAt;
        // a single SHORT goes inline, padded with zero.
        if (x.Tag == 258 && x.Count > 2) {
            put32(bpsAt);
        } else if (x.Type == 3) {
            put16(v);
            put16(0);
        } else {
            put32(v);
        }
    }
    put32(0);
    for (int i = 0; i < 4; ++i) put16(uint32_t(Bits));
    f.insert(f.end(), Strip.begin(), Strip.end());
    return f;
}

TEST(TiffDeflate, LibtiffReadsDeflateWithPredictor) {
    // Pillow reads Deflate TIFF through libtiff, which undoes the predictor; 16-bit grey
    // comes back as little-endian I;16, the layout these rows are in.
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/python3"));
    struct TCase {
        const char* Name;
        int Width, Height, Samples, Bits, Level;
    };
    const TCase Cases[] = {{"grey", 97, 31, 1, 8, 0},
                           {"rgb", 64, 40, 3, 8, 1},
                           {"rgba", 33, 17, 4, 8, 2},
                           {"grey16", 50, 20, 1, 16, 1},
                           {"wide", 3000, 3, 3, 8, 2}};
    TempDir tmp;
    const std::string script =
        "import sys\nfrom PIL import Image\nfor n in sys.argv[1:]:\n"
        "    open(n + '.raw', 'wb').write(Image.open(n + '.tif').tobytes())\n";
    WriteFileBytes(tmp / "dec.py", Bytes(script.begin(), script.end()));
    std::string cmd = "/usr/bin/python3 " + Quote(tmp / "dec.py");
    std::vector<Bytes> Pixels;
    for (const TCase& C : Cases) {
        // Bits/8 gives 2 bytes a sample for the 16-bit case, so a grey16 row is 100 bytes.
        const size_t RowBytes = size_t(C.Width) * size_t(C.Samples) * size_t(C.Bits / 8);
        Bytes Data = Noise(RowBytes * size_t(C.Height));
        for (size_t i = 0; i < Data.size(); ++i)
            if ((i / RowBytes) % 2) Data[i] = uint8_t(i / 3);  // smooth rows between noisy ones
        Pixels.push_back(Data);
        Bytes Strip;
        TTIFFDeflateEncoder E(C.Level, Strip);
        for (int y = 0; y < C.Height; ++y) {
            Bytes Row(Data.begin() + ptrdiff_t(size_t(y) * RowBytes),
                      Data.begin() + ptrdiff_t(size_t(y + 1) * RowBytes));
            // Little-endian matches the "II" header; each row is predicted in place before it is
            // added, as the writer does.
            ASSERT_TRUE(TIFFApplyHorizontalPredictor(Row, C.Width, C.Samples, C.Bits, true));
            ASSERT_TRUE(E.Add(Row));
        }
        ASSERT_TRUE(E.Finish());
        WriteFileBytes(tmp / (std::string(C.Name) + ".tif"),
                       WrapInTiff(C.Width, C.Height, C.Samples, C.Bits, Strip));
        cmd += ' ' + Quote(tmp / C.Name);
    }
    // Stderr is kept so a failing run reports Python's own error.
    cmd += " 2>" + Quote(tmp / "err");
    if (RunShell(cmd) != 0) {
        const Bytes err = ReadFileBytes(tmp / "err");
        FAIL() << std::string(err.begin(), err.end());
    }
    for (size_t i = 0; i < std::size(Cases); ++i)
        EXPECT_TRUE(ReadFileBytes(tmp / (std::string(Cases[i].Name) + ".raw")) == Pixels[i])
            << Cases[i].Name;
}

}  // namespace
}  // namespace tessaly
