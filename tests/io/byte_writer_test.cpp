#include "io/byte_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "io/byte_reader.h"

namespace tessaly {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr auto LE = TIEByteOrder::Little;
constexpr auto BE = TIEByteOrder::Big;

// Runs Write on a memory writer and on a stream writer (started one byte into the stream, so
// positions are relative) and expects both to give the same bytes and the same failure.
void ExpectBoth(const std::function<void(TIEByteWriter&)>& Write, const Bytes& Want,
                const std::string& Failure = "") {
    Bytes Memory = {0xEE};  // the writer appends after what is there
    TIEByteWriter M(Memory);
    Write(M);
    EXPECT_EQ(Bytes(Memory.begin() + 1, Memory.end()), Want);
    EXPECT_EQ(M.Ok(), Failure.empty());
    EXPECT_EQ(M.Failure(), Failure);

    TIEMemoryStream Stream;
    Stream.WriteByte(0xEE);
    TIEByteWriter S(Stream);
    Write(S);
    const auto All = Stream.Bytes();
    EXPECT_EQ(Bytes(All.begin() + 1, All.end()), Want);
    EXPECT_EQ(S.Failure(), Failure);
}

TEST(ByteWriter, BothByteOrdersAndSignedFields) {
    const struct {
        const char* What;
        std::function<void(TIEByteWriter&)> Write;
        Bytes Want;
    } Cases[] = {
        {"U8", [](TIEByteWriter& W) { W.U8(0xAB); }, {0xAB}},
        {"U16LE", [](TIEByteWriter& W) { W.U16LE(0x1234); }, {0x34, 0x12}},
        {"U16BE", [](TIEByteWriter& W) { W.U16BE(0x1234); }, {0x12, 0x34}},
        {"U32LE", [](TIEByteWriter& W) { W.U32LE(0xA1B2C3D4); }, {0xD4, 0xC3, 0xB2, 0xA1}},
        {"U32BE", [](TIEByteWriter& W) { W.U32BE(0xA1B2C3D4); }, {0xA1, 0xB2, 0xC3, 0xD4}},
        {"U64BE", [](TIEByteWriter& W) { W.U64BE(0x0102030405060708); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"U64LE", [](TIEByteWriter& W) { W.U64LE(0x0102030405060708); }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"run-time order",
         [](TIEByteWriter& W) { W.U16(1, BE), W.U32(2, LE); },
         {0, 1, 2, 0, 0, 0}},
        {"widths known at run time",
         [](TIEByteWriter& W) {
             W.UnsignedOf(0xAB, 1, LE), W.UnsignedOf(0x1234, 2, BE), W.SignedOf(-2, 1, LE),
                 W.SignedOf(-1, 8, BE);
         },
         {0xAB, 0x12, 0x34, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"I16BE -2", [](TIEByteWriter& W) { W.I16BE(-2); }, {0xFF, 0xFE}},
        {"I32LE -1", [](TIEByteWriter& W) { W.I32LE(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"I32BE min", [](TIEByteWriter& W) { W.I32BE(INT32_MIN); }, {0x80, 0, 0, 0}},
        {"text, zeros, repeat",
         [](TIEByteWriter& W) { W.Text("8B"), W.Zeros(2), W.Repeat(7, 1); },
         {'8', 'B', 0, 0, 7}},
        {"align to 4 from the writer's start",
         [](TIEByteWriter& W) { W.U8(1), W.Align(4, 0xAA), W.Align(4); },
         {1, 0xAA, 0xAA, 0xAA}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        ExpectBoth(C.Write, C.Want);
    }
}

// A length or offset known only later: reserved as zeros, filled in place, the position kept;
// what is read back through the byte reader is what was patched.
TEST(ByteWriter, SlotsArePatchedBackInPlace) {
    ExpectBoth(
        [](TIEByteWriter& W) {
            const TIESlot Length = W.Reserve(4, BE);
            W.Text("data");
            const TIESlot Offset = W.Reserve(2, LE);
            W.PatchLength(Length);
            W.U8(9);
            W.Patch(Offset, uint64_t(W.Position()));
            EXPECT_EQ(W.Position(), 11);
            W.U8(10);
        },
        {0, 0, 0, 6, 'd', 'a', 't', 'a', 11, 0, 9, 10});
    ExpectBoth(
        [](TIEByteWriter& W) {
            W.Text("abcd");
            W.Overwrite(1, Bytes{'X', 'Y'});
            W.U8('e');
            W.Overwrite(4, Bytes{'Z', 'Z'});  // past what was written: refused
        },
        {'a', 'X', 'Y', 'd', 'e'}, "no 2 bytes written at offset 4");

    // Seeking back overwrites, writing on past the end appends; nothing outside what is there.
    ExpectBoth(
        [](TIEByteWriter& W) {
            W.Text("abcd");
            EXPECT_TRUE(W.Seek(2));
            W.Text("XYZ");
            EXPECT_EQ(W.Position(), 5);
            EXPECT_FALSE(W.Seek(6));
        },
        {'a', 'b', 'X', 'Y', 'Z'}, "seek to offset 6 outside the 5 bytes there");

    // In place: a field of a block already built, never past its end.
    Bytes Block = {1, 2, 3, 4, 5};
    TIEByteWriter In{std::span(Block)};
    In.Seek(1);
    In.U16(0xA0B0, BE);
    EXPECT_EQ(Block, (Bytes{1, 0xA0, 0xB0, 4, 5}));
    In.U32LE(0);
    EXPECT_EQ(In.Failure(), "4 bytes at offset 3 pass the format's limit of 5 bytes");
    EXPECT_EQ(Block, (Bytes{1, 0xA0, 0xB0, 4, 5}));

    Bytes Out;
    TIEByteWriter W(Out);
    const TIESlot Wide = W.Reserve(8, LE);
    W.Patch(Wide, 0x1122334455667788u);
    TIEByteReader R{std::span(Out)};
    EXPECT_EQ(R.U64LE(), 0x1122334455667788u);
}

// A value that does not fit its field is refused, not truncated: the writer fails for good,
// says what and where, and writes nothing more.
TEST(ByteWriter, ValuesThatDoNotFitAreRefused) {
    const struct {
        const char* What;
        std::function<void(TIEByteWriter&)> Write;
        Bytes Want;  // what was written before the failure
        std::string Failure;
    } Cases[] = {
        {"byte",
         [](TIEByteWriter& W) { W.U8(256), W.U8(1); },
         {},
         "value 256 does not fit the unsigned 8-bit field at offset 0"},
        {"16 bits",
         [](TIEByteWriter& W) { W.U8(1), W.U16LE(65536); },
         {1},
         "value 65536 does not fit the unsigned 16-bit field at offset 1"},
        {"negative in unsigned",
         [](TIEByteWriter& W) { W.U32BE(-1); },
         {},
         "value -1 does not fit the unsigned 32-bit field at offset 0"},
        {"32 bits",
         [](TIEByteWriter& W) { W.U32LE(int64_t(1) << 32); },
         {},
         "value 4294967296 does not fit the unsigned 32-bit field at offset 0"},
        {"signed 16 bits",
         [](TIEByteWriter& W) { W.I16BE(32768); },
         {},
         "value 32768 does not fit the signed 16-bit field at offset 0"},
        {"signed 32 bits",
         [](TIEByteWriter& W) { W.I32LE(int64_t(INT32_MIN) - 1); },
         {},
         "value -2147483649 does not fit the signed 32-bit field at offset 0"},
        {"run-time width",
         [](TIEByteWriter& W) { W.UnsignedOf(uint64_t(1) << 32, 4, LE); },
         {},
         "value 4294967296 does not fit the unsigned 32-bit field at offset 0"},
        {"run-time signed width",
         [](TIEByteWriter& W) { W.SignedOf(-129, 1, BE); },
         {},
         "value -129 does not fit the signed 8-bit field at offset 0"},
        {"patched value",
         [](TIEByteWriter& W) {
             const TIESlot S = W.Reserve(2, BE);
             W.Patch(S, 0x10000);
             W.U8(1);
         },
         {0, 0},
         "value 65536 does not fit the unsigned 16-bit field at offset 0"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        ExpectBoth(C.Write, C.Want, C.Failure);
    }
}

// Output past the format's limit fails before a byte beyond it is written; a length too big
// for its slot fails the patch.
TEST(ByteWriter, TheFormatsLimitHolds) {
    Bytes Out;
    TIEByteWriter W(Out, 6);
    W.U32LE(1);
    W.U16LE(2);
    EXPECT_TRUE(W.Ok());
    W.U8(3);
    EXPECT_FALSE(W.Ok());
    EXPECT_EQ(W.Failure(), "1 bytes at offset 6 pass the format's limit of 6 bytes");
    EXPECT_EQ(Out.size(), 6u);

    // A 32-bit format's offsets end at 4 GiB: a position past it fails without writing.
    TIEMemoryStream Stream;
    TIEByteWriter Big(Stream, IELimit32Bit);
    Big.Zeros(8);
    Big.Repeat(0, IELimit32Bit);
    EXPECT_FALSE(Big.Ok());
    EXPECT_EQ(Stream.Size(), 8);

    Bytes Small;
    TIEByteWriter L(Small);
    const TIESlot Length = L.Reserve(1, LE);
    L.Zeros(256);
    L.PatchLength(Length);
    EXPECT_EQ(L.Failure(), "value 256 does not fit the unsigned 8-bit field at offset 0");

    // A stream that takes no more fails the writer as a short write, not an exception.
    const Bytes Fixed(4);
    TIEMemoryStream ReadOnly{std::span(Fixed)};
    TIEByteWriter Short(ReadOnly);
    Short.U16BE(1);
    EXPECT_EQ(Short.Failure(), "short write of 2 bytes at offset 0");

    bool Aborting = false;
    TProgressRec P(Aborting);
    EXPECT_FALSE(IEFailWrite(P, "ICO", L));
    EXPECT_TRUE(Aborting);
    EXPECT_EQ(P.AbortReason, "ICO: value 256 does not fit the unsigned 8-bit field at offset 0");
}

}  // namespace
}  // namespace tessaly
