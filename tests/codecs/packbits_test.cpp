/*
 * Checks the PackBits row coder: the encoder against worked byte sequences, encode-then-decode
 * round trips, and decoder stops when the source or the destination runs out. Encode and the
 * decoder cases both report bytes consumed and written, and the tests compare those counts as well
 * as the bytes.
 */
#include "codecs/tiff/packbits.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace tessaly {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes& Row) {
    Bytes Out;
    // Out starts empty, so the count the encoder returns must equal the whole output size.
    const size_t Appended = PackBitsEncodeRow(Row, Out);
    EXPECT_EQ(Appended, Out.size());
    return Out;
}

Bytes Distinct(size_t Count) {
    Bytes Row(Count);
    // Neighbouring values always differ by 7 modulo 256, so no equal pair ever appears and the
    // encoder can only emit literals.
    for (size_t i = 0; i < Count; ++i) Row[i] = uint8_t(i * 7 + 1);
    return Row;
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes All;
    for (const Bytes& P : Parts) All.insert(All.end(), P.begin(), P.end());
    return All;
}

TEST(PackBits, EncoderWorkedExamples) {
    // A run of 3 stays in a literal, a run of 4 becomes a repeat.
    EXPECT_EQ(Encode({9, 5, 5, 5}), (Bytes{3, 9, 5, 5, 5}));
    // Control 0 means a literal of one byte (n + 1), and 0xFD is -3, a repeat of 1 - (-3) = 4
    // bytes.
    EXPECT_EQ(Encode({9, 5, 5, 5, 5}), (Bytes{0, 9, 0xFD, 5}));
    // 200 equal bytes: a repeat of 128 (1 - 128 = -127) and a repeat of 72 (-71).
    EXPECT_EQ(Encode(Bytes(200, 0xAA)), (Bytes{0x81, 0xAA, 0xB9, 0xAA}));
    // 130 distinct bytes: literals of 128 and 2.
    const Bytes Row = Distinct(130);
    // Control 127 is a literal of 128 bytes, and control 1 is a literal of the remaining 2.
    const Bytes Want =
        Concat({{127}, Bytes(Row.begin(), Row.begin() + 128), {1}, {Row[128], Row[129]}});
    EXPECT_EQ(Encode(Row), Want);
    // A literal, a repeat, and a literal after it; an empty row gives nothing.
    EXPECT_EQ(Encode({1, 2, 7, 7, 7, 7, 7, 3}), (Bytes{1, 1, 2, 0xFC, 7, 0, 3}));
    EXPECT_EQ(Encode({}), Bytes{});
}

TEST(PackBits, RoundTripsRowsOfEveryShape) {
    std::vector<Bytes> Rows = {Bytes(1, 0), Bytes(129, 3), Distinct(257), Bytes(1000, 0)};
    Bytes Mixed;
    // Dividing by a varying i % 6 + 1 mixes short runs with changing values.
    for (int i = 0; i < 600; ++i) Mixed.push_back(uint8_t((i / (i % 6 + 1)) & 3));
    Rows.push_back(Mixed);
    for (const Bytes& Row : Rows) {
        const Bytes Code = Encode(Row);
        // The 0xEE fill makes any byte the decoder failed to write show up as a mismatch.
        Bytes Back(Row.size(), 0xEE);
        const TPackBitsDecoded D = PackBitsDecode(Code, Back);
        EXPECT_EQ(Back, Row);
        EXPECT_EQ(D.Consumed, Code.size());
        EXPECT_EQ(D.Written, Row.size());
    }
}

struct DecodeCase {
    const char* Why;
    Bytes Source;
    size_t DestSize;
    Bytes Want;  // the filled part of Dest
    size_t Consumed;
};

TEST(PackBits, DecoderStopsAtEitherEnd) {
    const DecodeCase Cases[] = {
        {"-128 is skipped", {0x80, 0x01, 4, 5, 0x80}, 4, {4, 5}, 5},
        {"stops when the destination is full", {0xFD, 6, 0x00, 1}, 3, {6, 6, 6}, 2},
        {"a run past the destination is cut", {0x81, 6}, 5, {6, 6, 6, 6, 6}, 2},
        {"a literal past the destination is cut", {4, 1, 2, 3, 4, 5, 9}, 2, {1, 2}, 6},
        {"a literal cut by the source keeps its bytes", {5, 1, 2}, 10, {1, 2}, 3},
        {"a repeat without its byte writes nothing", {0x01, 1, 2, 0xFE}, 10, {1, 2}, 4},
        {"empty source", {}, 4, {}, 0},
    };
    for (const DecodeCase& C : Cases) {
        SCOPED_TRACE(C.Why);
        Bytes Dest(C.DestSize, 0xEE);
        const TPackBitsDecoded D = PackBitsDecode(C.Source, Dest);
        EXPECT_EQ(D.Written, C.Want.size());
        EXPECT_EQ(Bytes(Dest.begin(), Dest.begin() + ptrdiff_t(D.Written)), C.Want);
        EXPECT_EQ(D.Consumed, C.Consumed);
        // Bytes past Written must keep the 0xEE fill, proving the decoder wrote nothing beyond its
        // reported count.
        for (size_t i = D.Written; i < Dest.size(); ++i) EXPECT_EQ(Dest[i], 0xEE);
    }
}

}  // namespace
}  // namespace tessaly
