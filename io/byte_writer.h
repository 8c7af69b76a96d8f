// TIEByteWriter: the one bounded writer every codec lays out its headers, tables and offsets
// through, beside the byte reader.
//
// A writer appends to a byte vector in memory, writes to a stream from where the stream
// stands, or overwrites bytes in place (a field of a block already built). Every value is checked
// against its field: a value that does not fit (300 in a byte, -1 in an unsigned field, 70000 in 16
// bits) or output that grows past the format's limit (4 GiB where its offsets are 32-bit) makes the
// writer fail for good instead of truncating, and nothing more is written. A length or offset that
// is known only later gets a slot, filled when known:
//
//     TIEByteWriter W(Stream, IELimit32Bit);       // offsets are 32-bit: at most 4 GiB
//     W.Text("8BPS");
//     W.U16BE(Channels);
//     const TIESlot Length = W.Reserve(4, TIEByteOrder::Big);
//     ...                                          // the section
//     W.PatchLength(Length);                       // the bytes written after the slot
//     if (!W.Ok()) return IEFailWrite(Progress, "PSD", W);
//
// which records "PSD: value 70000 does not fit the unsigned 16-bit field at offset 12".
// Positions are relative to where the writer started. A short write to a stream fails the writer
// the same way ("short write of 4096 bytes at offset 81920"), as a short read fails the reader;
// while a stream writer is in use, other writes to the stream must leave it at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

enum class TIEByteOrder : uint8_t { Little, Big };

// The limit of a format whose offsets and sizes are unsigned 32-bit numbers.
inline constexpr int64_t IELimit32Bit = 0xFFFFFFFF;
// No limit but the 64-bit positions.
inline constexpr int64_t IENoLimit = INT64_MAX;

// A field reserved for a value known later: where it is, its width and its byte order.
struct TIESlot {
    int64_t Pos = -1;
    int Bytes = 0;
    TIEByteOrder Order = TIEByteOrder::Little;
    // The position right after the field.
    int64_t End() const { return Pos + Bytes; }
};

class TIEByteWriter {
  public:
    // Appends to Out; positions start at 0 at Out's size when the writer was made. Limit is the
    // largest position the writer may reach.
    explicit TIEByteWriter(std::vector<uint8_t>& Out, int64_t Limit = IENoLimit);
    // Writes to Stream from its current position.
    explicit TIEByteWriter(TIEStream& Stream, int64_t Limit = IENoLimit);
    // Overwrites Bytes from their start, never past their end (the limit is their size).
    explicit TIEByteWriter(std::span<uint8_t> Bytes);

    // The position of the next byte.
    int64_t Position() const;
    // Moves to Pos, within the bytes there (written so far, or the span); what follows
    // overwrites from there, and writing on past the end appends. False (and failed) outside.
    bool Seek(int64_t Pos);
    int64_t Limit() const { return fLimit; }

    // False once a value did not fit its field or the output passed the limit.
    bool Ok() const { return fOk; }
    // What failed, with its numbers ("value 300 does not fit the unsigned 8-bit field at
    // offset 4"); empty while Ok().
    const std::string& Failure() const { return fFailure; }

    // Unsigned fields: Value must lie in [0, 2^bits).
    void U8(int64_t Value);
    void U16LE(int64_t Value) { Unsigned(Value, 2, TIEByteOrder::Little); }
    void U16BE(int64_t Value) { Unsigned(Value, 2, TIEByteOrder::Big); }
    void U32LE(int64_t Value) { Unsigned(Value, 4, TIEByteOrder::Little); }
    void U32BE(int64_t Value) { Unsigned(Value, 4, TIEByteOrder::Big); }
    void U64LE(uint64_t Value) { Put(Value, 8, TIEByteOrder::Little); }
    void U64BE(uint64_t Value) { Put(Value, 8, TIEByteOrder::Big); }
    // Either byte order, chosen at run time (TIFF, EXIF).
    void U16(int64_t Value, TIEByteOrder Order) { Unsigned(Value, 2, Order); }
    void U32(int64_t Value, TIEByteOrder Order) { Unsigned(Value, 4, Order); }
    void U64(uint64_t Value, TIEByteOrder Order) { Put(Value, 8, Order); }
    // Signed (two's complement) fields: Value must lie in [-2^(bits-1), 2^(bits-1)).
    void I16LE(int64_t Value) { Signed(Value, 2, TIEByteOrder::Little); }
    void I16BE(int64_t Value) { Signed(Value, 2, TIEByteOrder::Big); }
    void I32LE(int64_t Value) { Signed(Value, 4, TIEByteOrder::Little); }
    void I32BE(int64_t Value) { Signed(Value, 4, TIEByteOrder::Big); }
    void I16(int64_t Value, TIEByteOrder Order) { Signed(Value, 2, Order); }
    void I32(int64_t Value, TIEByteOrder Order) { Signed(Value, 4, Order); }
    // Fields whose width (1, 2, 4 or 8 bytes) is known only at run time, as a TIFF tag's type
    // gives it; the value must fit the width as above.
    void UnsignedOf(uint64_t Value, int Bytes, TIEByteOrder Order);
    void SignedOf(int64_t Value, int Bytes, TIEByteOrder Order);

    // Raw bytes, text without a terminator, Count zero bytes, Count copies of Byte.
    void Bytes(const void* Data, size_t Count);
    void Bytes(std::span<const uint8_t> Data) { Bytes(Data.data(), Data.size()); }
    void Text(std::string_view Chars) { Bytes(Chars.data(), Chars.size()); }
    void Zeros(int64_t Count) { Repeat(0, Count); }
    void Repeat(uint8_t Byte, int64_t Count);
    // Pads with Byte up to the next multiple of Multiple (counted from the writer's start).
    void Align(int64_t Multiple, uint8_t Byte = 0);

    // Writes Bytes (1, 2, 4 or 8) zero bytes and returns their slot.
    TIESlot Reserve(int Bytes, TIEByteOrder Order);
    // Fills a slot; Value must fit its width (unsigned). The position is unchanged.
    void Patch(const TIESlot& Slot, uint64_t Value);
    // Fills a slot with the count of bytes written after it.
    void PatchLength(const TIESlot& Slot) { Patch(Slot, uint64_t(Position() - Slot.End())); }
    // Writes Data over bytes already there from Pos on (a header rewritten once its sizes are
    // known). The position is unchanged.
    void Overwrite(int64_t Pos, std::span<const uint8_t> Data);

    // Records a failure of the caller's own (a count the format cannot hold) the same way.
    void Fail(std::string Reason);

  private:
    void Unsigned(int64_t Value, int Bytes, TIEByteOrder Order);
    void Signed(int64_t Value, int Bytes, TIEByteOrder Order);
    // Writes the low Bytes bytes of Value; the caller has checked that it fits.
    void Put(uint64_t Value, int Bytes, TIEByteOrder Order);
    // False (and failed) when Count more bytes would pass the limit.
    bool Room(int64_t Count);
    void Emit(const void* Data, size_t Count);
    // Writes at a position already written, and returns to the end.
    void EmitAt(int64_t Pos, const void* Data, size_t Count);
    void FailValue(int64_t Value, bool IsSigned, int Bytes, int64_t At);

    // The bytes there to seek in, from the writer's start.
    int64_t Extent() const;

    std::vector<uint8_t>* fOut = nullptr;  // memory writer
    uint8_t* fSpan = nullptr;              // in-place writer
    TIEStream* fStream = nullptr;          // stream writer
    int64_t fBase = 0;
    int64_t fPos = 0;  // memory and in-place writers
    int64_t fLimit = IENoLimit;
    bool fOk = true;
    std::string fFailure;
};

// Fails a writer's save with the format's name and the writer's reason: "PSD: value 70000 does
// not fit the unsigned 16-bit field at offset 12". Returns false.
inline bool IEFailWrite(TProgressRec& Progress, const char* Format, const TIEByteWriter& W) {
    return IEFail(Progress, Format, ": ", W.Failure());
}

}  // namespace tessaly
