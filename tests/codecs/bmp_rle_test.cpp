/*
 * Tests the 8-bit and 4-bit BMP run-length coders. The helpers wrap each encoder, check that its
 * returned byte count matches what it appended, and run blocks back through the decoder into a
 * grid of index rows. The tests cover hand-traced encodings, round trips, deltas and end codes,
 * rows that run too long, corrupt blocks, and stopping early through the per-line callback.
 */
#include "codecs/bmp/bmp_rle.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tessaly::bmp {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Rle8(const Bytes& row) {
    Bytes out;
    const size_t n = EncodeRLE8Row(row, out);
    EXPECT_EQ(n, out.size());
    return out;
}
Bytes Rle4(const Bytes& row) {
    Bytes out;
    const size_t n = EncodeRLE4Row(row, out);
    EXPECT_EQ(n, out.size());
    return out;
}

// Decodes a block into a Width x Height index picture, rows in file order.
std::vector<Bytes> Decode(bool rle4, const Bytes& block, int w, int h) {
    // Rows start filled with 0xEE, so the zeros expected in uncoded rows below show the decoder
    // wrote them itself.
    std::vector<Bytes> rows(size_t(h), Bytes(size_t(w), 0xEE));
    auto onRow = [&](int y, const uint8_t* d) { rows[size_t(y)].assign(d, d + w); };
    // Returning true after every line lets decoding run to the end of the block.
    auto onLine = [](int) { return true; };
    if (rle4)
        DecodeRLE4(block, w, h, onRow, onLine);
    else
        DecodeRLE8(block, w, h, onRow, onLine);
    return rows;
}

TEST(BmpRle, Rle8WorkedExamples) {
    // Three 5s become a run of 3. 7 and 8 are each a one-pixel run rather than an absolute group
    // of two. Two 9s become a run of 2, and 0,0 ends the line.
    EXPECT_EQ(Rle8({5, 5, 5, 7, 8, 9, 9}), (Bytes{3, 5, 1, 7, 1, 8, 2, 9, 0, 0}));

    Bytes same(300, 4);
    // 300 equal pixels split into runs of 255 and 45.
    EXPECT_EQ(Rle8(same), (Bytes{255, 4, 45, 4, 0, 0}));

    // 300 indices without two equal neighbours: an absolute group of 255 (odd, one pad byte),
    // a one-pixel run for pixel 255, an absolute group of 44.
    Bytes distinct(300);
    // Odd positions hold 200 and even ones i/2, which is at most 149, so neighbours always differ.
    for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = uint8_t(i & 1 ? 200 : i / 2);
    Bytes want;
    auto put = [&](std::initializer_list<int> v) {
        for (int b : v) want.push_back(uint8_t(b));
    };
    auto copy = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) want.push_back(distinct[i]);
    };
    put({0, 255});
    copy(0, 255);
    put({0, 1, distinct[255], 0, 44});
    copy(256, 300);
    put({0, 0});
    EXPECT_EQ(Rle8(distinct), want);

    EXPECT_EQ(Rle8({1, 2, 3, 4}), (Bytes{0, 4, 1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(Rle8({1, 2, 3}), (Bytes{0, 3, 1, 2, 3, 0, 0, 0}));
    EXPECT_EQ(Rle8({6}), (Bytes{1, 6, 0, 0}));
}

TEST(BmpRle, Rle4WorkedExamples) {
    // RLE4 packs two indices per byte, high nibble first. Five indices fill 3 bytes with the last
    // low nibble 0, and that odd count takes a pad byte.
    EXPECT_EQ(Rle4({0xa, 0xb, 0xc, 0xd, 0xe}), (Bytes{0, 5, 0xab, 0xcd, 0xe0, 0, 0, 0}));
    EXPECT_EQ(Rle4({1, 2, 3, 4}), (Bytes{0, 4, 0x12, 0x34, 0, 0}));
    EXPECT_EQ(Rle4({7, 7, 7, 2}), (Bytes{3, 0x77, 1, 0x20, 0, 0}));
    // A run byte alternates its two nibbles, so a run of 2 with 0x39 gives 3 then 9.
    EXPECT_EQ(Rle4({3, 9, 5, 5}), (Bytes{2, 0x39, 2, 0x55, 0, 0}));
}

TEST(BmpRle, EncodedRowsDecodeBack) {
    // Rows that exercise every branch of the encoders, including groups split at 255.
    std::vector<Bytes> rows;
    Bytes ramp(600);
    std::iota(ramp.begin(), ramp.end(), 0);
    rows.push_back(ramp);
    Bytes mixed;
    // Every fifteen pixels, three 9s form a run; the others vary modulo 13.
    for (int i = 0; i < 700; ++i) mixed.push_back(uint8_t((i / 3) % 5 == 0 ? 9 : (i * 7) % 13));
    rows.push_back(mixed);
    rows.push_back(Bytes(1, 3));
    rows.push_back(Bytes(511, 2));
    for (bool rle4 : {false, true}) {
        for (Bytes row : rows) {
            if (rle4)
                for (uint8_t& v : row) v &= 15;
            Bytes block;
            (rle4 ? EncodeRLE4Row : EncodeRLE8Row)(row, block);
            auto got = Decode(rle4, block, int(row.size()), 1);
            EXPECT_EQ(got[0], row) << (rle4 ? "RLE4 " : "RLE8 ") << row.size();
        }
    }
}

TEST(BmpRle, DecoderHandlesDeltaEndsAndOverlongRows) {
    // Delta moves right 2 and down 1; end of bitmap leaves the rest at index 0.
    auto rows = Decode(false, {2, 7, 0, 2, 2, 1, 1, 9, 0, 1}, 5, 3);
    EXPECT_EQ(rows[0], (Bytes{7, 7, 0, 0, 0}));
    EXPECT_EQ(rows[1], (Bytes{0, 0, 0, 0, 9}));
    EXPECT_EQ(rows[2], (Bytes{0, 0, 0, 0, 0}));

    // An over-long row: RLE8 keeps the last value in the last pixel, RLE4 drops it.
    EXPECT_EQ(Decode(false, {3, 1, 2, 5, 0, 0}, 4, 1)[0], (Bytes{1, 1, 1, 5}));
    EXPECT_EQ(Decode(true, {3, 0x12, 2, 0x55, 0, 0}, 4, 1)[0], (Bytes{1, 2, 1, 5}));

    // A block without end-of-bitmap leaves the rest at index 0.
    EXPECT_EQ(Decode(false, {2, 4}, 3, 2)[1], (Bytes{0, 0, 0}));
}

TEST(BmpRle, GroupsAndDeltasOutsideThePictureAreCorrupt) {
    auto onRow = [](int, const uint8_t*) {};
    auto onLine = [](int) { return true; };
    struct Case {
        const char* what;
        bool rle4;
        int width;
        Bytes block;
    } const cases[] = {
        {"absolute group longer than the row", false, 2, {0, 3, 1, 2, 3, 0}},
        {"RLE4 absolute group longer than the row", true, 2, {0, 3, 0x12, 0x30}},
        {"absolute group cut by the end of the block", false, 8, {0, 4, 2, 5}},
        {"delta beyond the last column", false, 2, {0, 2, 3, 0}},
        {"delta beyond the last row", true, 2, {0, 2, 0, 2}},
    };
    // Each block decodes with height 2, so a delta down 2 from row 0 leaves the picture.
    for (const Case& c : cases) {
        const TRLEResult r = c.rle4 ? DecodeRLE4(c.block, c.width, 2, onRow, onLine)
                                    : DecodeRLE8(c.block, c.width, 2, onRow, onLine);
        EXPECT_EQ(r, TRLEResult::Corrupt) << c.what;
    }
}

TEST(BmpRle, LineCallbackCanStopDecoding) {
    int rowsSeen = 0;
    // Width 1 and height 3, each row one run then end-of-line. The line callback gets the rows
    // finished so far and refuses at 2, so only two rows reach the row callback.
    const TRLEResult r = DecodeRLE8(
        Bytes{1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0}, 1, 3, [&](int, const uint8_t*) { ++rowsSeen; },
        [](int rows) { return rows < 2; });
    EXPECT_EQ(r, TRLEResult::Aborted);
    EXPECT_EQ(rowsSeen, 2);
}

}  // namespace
}  // namespace tessaly::bmp
