#include "codecs/tiff/tiff_lzw_encode.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "reference_tools.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes& Data) {
    Bytes Out;
    TIFFLZWCompress(Data, Out);
    return Out;
}

// Codes with their widths, packed most significant bit first and padded with zero bits.
Bytes PackCodes(const std::vector<std::pair<int, int>>& Codes) {
    Bytes Out;
    uint32_t acc = 0;
    int bits = 0;
    for (auto [code, width] : Codes)
        for (int b = width - 1; b >= 0; --b) {
            acc = (acc << 1) | ((code >> b) & 1);
            if (++bits == 8) {
                Out.push_back(uint8_t(acc));
                acc = 0;
                bits = 0;
            }
        }
    if (bits > 0) Out.push_back(uint8_t(acc << (8 - bits)));
    return Out;
}

// Bytes in which no two neighbouring pairs are alike, so that every byte after the first misses
// the string table: each one emits the byte before it as a code and assigns the next free code.
Bytes NoRepeatedPairs(size_t Count) {
    std::vector<bool> used(65536, false);
    Bytes Out{0};
    while (Out.size() < Count) {
        const int last = Out.back();
        int next = 255;
        while (next >= 0 && used[last * 256 + next]) --next;
        if (next < 0) break;
        used[last * 256 + next] = true;
        Out.push_back(uint8_t(next));
    }
    return Out;
}

TEST(TiffLzwEncode, SmallStreamsBitForBit) {
    // Empty data: clear and end of information. Four equal bytes: 7, then the string "7 7"
    // as code 258, then 7; all 9 bits wide.
    EXPECT_EQ(Encode({}), (Bytes{0x80, 0x40, 0x40}));
    EXPECT_EQ(Encode({7, 7, 7, 7}), (Bytes{0x80, 0x01, 0xE0, 0x40, 0x78, 0x08}));
}

TEST(TiffLzwEncode, WidthsGrowEarlyAndTheTableClearsAfterCode4093) {
    // Every byte misses, so the k-th data code is emitted while code 258 + k is the next free
    // one. The width grows after the code emitted with 511, 1023 and 2047 next free; after the
    // code emitted with 4094 next free (4093 has been assigned) a clear follows at 12 bits and
    // the next codes are 9 bits wide again, numbered from 258. 9000 bytes pass two clears.
    const Bytes data = NoRepeatedPairs(9000);
    ASSERT_EQ(data.size(), 9000u);
    std::vector<std::pair<int, int>> codes{{256, 9}};
    int nextFree = 258, width = 9, clears = 0;
    for (size_t n = 0; n + 1 < data.size(); ++n) {
        codes.push_back({data[n], width});
        if (nextFree == 4094) {
            codes.push_back({256, 12});
            nextFree = 258;
            width = 9;
            ++clears;
            continue;
        }
        if (nextFree == 511 || nextFree == 1023 || nextFree == 2047) ++width;
        ++nextFree;
    }
    codes.push_back({data.back(), width});
    codes.push_back({257, width});
    EXPECT_EQ(clears, 2);
    EXPECT_EQ(Encode(data), PackCodes(codes));
}

// A single-strip, uncompressed-layout TIFF around one LZW strip: 8-bit grey (minimum is
// black) or 8-bit RGB, little-endian.
Bytes WrapInTiff(int Width, int Height, int Samples, const Bytes& Strip) {
    Bytes f{'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) {
        f.push_back(uint8_t(v));
        f.push_back(uint8_t(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    constexpr int kEntries = 10;
    const uint32_t bpsAt = 8 + 2 + kEntries * 12 + 4;  // three BitsPerSample values
    const uint32_t stripAt = bpsAt + 6;
    auto entry = [&](int Tag, int Type, uint32_t Count, uint32_t Value) {
        put16(Tag);
        put16(Type);
        put32(Count);
        if (Type == 3 && Count == 1) {
            put16(Value);
            put16(0);
        } else {
            put32(Value);
        }
    };
    put16(kEntries);
    entry(256, 4, 1, Width);
    entry(257, 4, 1, Height);
    if (Samples == 1)
        entry(258, 3, 1, 8);
    else
        entry(258, 3, 3, bpsAt);
    entry(259, 3, 1, 5);                     // LZW
    entry(262, 3, 1, Samples == 1 ? 1 : 2);  // grey or RGB
    entry(273, 4, 1, stripAt);
    entry(277, 3, 1, Samples);
    entry(278, 4, 1, Height);
    entry(279, 4, 1, uint32_t(Strip.size()));
    entry(284, 3, 1, 1);
    put32(0);
    for (int i = 0; i < 3; ++i) put16(8);
    f.insert(f.end(), Strip.begin(), Strip.end());
    return f;
}

std::string ErrText(const fs::path& P) {
    const Bytes b = ReadFileBytes(P);
    return std::string(b.begin(), b.end());
}

TEST(TiffLzwEncode, LibtiffDecodesTheExactPixels) {
    TESSALY_REQUIRE_TOOL(std::filesystem::exists("/usr/bin/python3"), "/usr/bin/python3");
    struct TCase {
        const char* Name;
        int Width, Height, Samples;
        Bytes Pixels;
    };
    uint32_t seed = 12345;
    auto noise = [&](size_t Count, int Mask) {
        Bytes b(Count);
        for (uint8_t& v : b) {
            seed = seed * 1664525u + 1013904223u;
            v = uint8_t((seed >> 24) & Mask);
        }
        return b;
    };
    Bytes ramps;  // long repeated strings: codes for runs grow long before the table fills
    for (int i = 0; i < 120 * 90; ++i) ramps.push_back(uint8_t((i % 90) * (i / 90 % 3 + 1)));
    std::vector<TCase> cases;
    cases.push_back({"one", 1, 1, 1, {200}});
    cases.push_back(
        {"abab", 7, 3, 1, {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1}});
    cases.push_back({"rgb", 33, 17, 3, noise(33 * 17 * 3, 0xFF)});
    cases.push_back({"flat", 400, 300, 1, Bytes(400 * 300, 0x5A)});
    cases.push_back({"ramps", 120, 90, 1, ramps});
    cases.push_back({"pairs", 100, 90, 1, NoRepeatedPairs(9000)});
    cases.push_back({"noise", 256, 160, 3, noise(256 * 160 * 3, 0xFF)});  // many clears
    cases.push_back({"fewvalues", 300, 200, 1, noise(300 * 200, 0x03)});

    TempDir tmp;
    std::string script =
        "import sys\nfrom PIL import Image\nfor n in sys.argv[1:]:\n"
        "    open(n + '.raw', 'wb').write(Image.open(n + '.tif').tobytes())\n";
    WriteFileBytes(tmp / "dec.py", Bytes(script.begin(), script.end()));
    std::string cmd = "/usr/bin/python3 ";
    cmd += Quote(tmp / "dec.py");
    for (const TCase& c : cases) {
        ASSERT_EQ(c.Pixels.size(), size_t(c.Width * c.Height * c.Samples)) << c.Name;
        WriteFileBytes(tmp / (std::string(c.Name) + ".tif"),
                       WrapInTiff(c.Width, c.Height, c.Samples, Encode(c.Pixels)));
        cmd += ' ';
        cmd += Quote(tmp / c.Name);
    }
    cmd += " 2>";
    cmd += Quote(tmp / "err");
    ASSERT_EQ(RunShell(cmd), 0) << ErrText(tmp / "err");
    for (const TCase& c : cases)
        EXPECT_TRUE(ReadFileBytes(tmp / (std::string(c.Name) + ".raw")) == c.Pixels) << c.Name;
}

}  // namespace
}  // namespace tessaly
