#include "io/byte_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaly {
namespace {

const std::vector<uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

// Memory and stream readers must agree on every read, every failure and its position.
TEST(ByteReader, MemoryAndStreamReadersAgree) {
    TIEMemoryStream S(kBytes);
    TIEByteReader Readers[] = {TIEByteReader(std::span(kBytes)), TIEByteReader(S)};
    for (auto& R : Readers) {
        EXPECT_EQ(R.U16LE(), 0x0201);
        EXPECT_EQ(R.U16BE(), 0x0304);
        EXPECT_EQ(R.U32(true), 0x08070605u);
        EXPECT_TRUE(R.Ok());
        EXPECT_EQ(R.U16LE(), 0);  // one byte left: fails, position kept
        EXPECT_FALSE(R.Ok());
        EXPECT_EQ(R.Position(), 8);
        EXPECT_EQ(R.FailedAt(), 8);
        EXPECT_EQ(R.FailedCount(), 2);
        EXPECT_EQ(R.U8(), 0x09);  // still reads what is there, but stays failed
        EXPECT_FALSE(R.Ok());
    }
}

TEST(ByteReader, WindowsAndSubReadersStayInside) {
    TIEMemoryStream S(kBytes);
    TIEByteReader W(S, 2, 4);  // bytes 3..6
    EXPECT_EQ(W.Size(), 4);
    EXPECT_EQ(W.U32BE(), 0x03040506u);
    EXPECT_FALSE(W.Need(1));

    TIEByteReader R{std::span(kBytes)};
    R.Skip(1);
    TIEByteReader Sub = R.Sub(3);
    EXPECT_EQ(R.Position(), 4);
    EXPECT_EQ(Sub.Base(), 1);
    EXPECT_EQ(Sub.U16BE(), 0x0203);
    EXPECT_FALSE(Sub.Skip(2));
    EXPECT_TRUE(R.Ok());
    EXPECT_FALSE(R.Sub(6).Ok());
    EXPECT_FALSE(R.Ok());
    EXPECT_FALSE(TIEByteReader(std::span(kBytes)).Skip(-1));
    EXPECT_FALSE(TIEByteReader(std::span(kBytes)).Seek(10));
    // Huge counts from a header never wrap around.
    EXPECT_FALSE(TIEByteReader(std::span(kBytes)).Need(INT64_MAX));
}

TEST(ByteReader, ShortDataMessageNamesFormatAndNumbers) {
    std::vector<uint8_t> File(120);
    TIEByteReader R{std::span(File)};
    R.Skip(18);
    EXPECT_FALSE(R.Need(900));
    bool Aborting = false;
    TProgressRec P(Aborting);
    EXPECT_FALSE(IEFailShort(P, "TGA", R, "colour map of ", 300, " entries"));
    EXPECT_TRUE(Aborting);
    EXPECT_EQ(P.AbortReason,
              "TGA: colour map of 300 entries at offset 18 exceeds the file's 120 bytes");
}

}  // namespace
}  // namespace tessaly
