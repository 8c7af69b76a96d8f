/*
 * Writes bounded, field-checked bytes to one of three targets. The targets are a growing vector
 * (fOut), a stream (fStream) and a fixed span (fSpan), with positions relative to fBase. Every
 * value or byte run first passes Room against fLimit, then Emit writes at the current position.
 * Patch and Overwrite go through EmitAt to rewrite bytes already written without moving on. The
 * first failure's reason is kept, and once failed every public write does nothing.
 */
#include "io/byte_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tessaly {

// Positions count from the vector's size at construction, so earlier content is never addressed.
TIEByteWriter::TIEByteWriter(std::vector<uint8_t>& Out, int64_t Limit)
    : fOut(&Out), fBase(int64_t(Out.size())), fLimit(Limit) {}

TIEByteWriter::TIEByteWriter(TIEStream& Stream, int64_t Limit)
    : fStream(&Stream), fBase(Stream.Position()), fLimit(Limit) {}

// The span's size serves as both the limit and the extent, and fBase is 0.
TIEByteWriter::TIEByteWriter(std::span<uint8_t> Bytes)
    : fSpan(Bytes.data()), fLimit(int64_t(Bytes.size())) {}

// A stream writer takes its position from the stream itself. This is why other writes to the
// stream must leave it at the writer's end.
int64_t TIEByteWriter::Position() const { return fStream ? fStream->Position() - fBase : fPos; }

// For a vector this is the bytes written since the start, for a span its full size, and for a
// stream everything past fBase.
int64_t TIEByteWriter::Extent() const {
    if (fOut) return int64_t(fOut->size()) - fBase;
    if (fSpan) return fLimit;
    return fStream->Size() - fBase;
}

bool TIEByteWriter::Seek(int64_t Pos) {
    if (!fOk) return false;
    if (Pos < 0 || Pos > Extent()) {
        Fail(detail::IEJoin("seek to offset ", Pos, " outside the ", Extent(), " bytes there"));
        return false;
    }
    if (fStream)
        fStream->Seek(fBase + Pos, soBeginning);
    else
        fPos = Pos;
    return true;
}

void TIEByteWriter::Fail(std::string Reason) {
    // Only the first reason is kept, so Failure() names the original cause.
    if (fOk) fFailure = std::move(Reason);
    fOk = false;
}

void TIEByteWriter::FailValue(int64_t Value, bool IsSigned, int Bytes, int64_t At) {
    Fail(detail::IEJoin("value ", Value, " does not fit the ", IsSigned ? "signed " : "unsigned ",
                        Bytes * 8, "-bit field at offset ", At));
}

bool TIEByteWriter::Room(int64_t Count) {
    if (!fOk) return false;
    const int64_t At = Position();
    // Subtracting avoids overflow. With fLimit IELimit32Bit and At 0xFFFFFFFE, a 4-byte field
    // fails because 4 > 1.
    if (Count < 0 || Count > fLimit - At) {
        Fail(detail::IEJoin(Count, " bytes at offset ", At, " pass the format's limit of ", fLimit,
                            " bytes"));
        return false;
    }
    return true;
}

void TIEByteWriter::Emit(const void* Data, size_t Count) {
    if (Count == 0) return;
    if (fOut) {
        const auto* P = static_cast<const uint8_t*>(Data);
        const size_t At = size_t(fBase + fPos);
        // After a Seek back, the bytes that fall inside the vector are overwritten and the rest
        // are appended. With 10 bytes written, fPos 8 and Count 4, two bytes are copied and two
        // are appended.
        const size_t Over = std::min(Count, fOut->size() - At);  // bytes overwritten
        if (Over != 0) std::memcpy(fOut->data() + At, P, Over);
        fOut->insert(fOut->end(), P + Over, P + Count);
        fPos += int64_t(Count);
    } else if (fSpan) {
        std::memcpy(fSpan + fPos, Data, Count);
        fPos += int64_t(Count);
    } else {
        const int64_t At = Position();
        // The stream advances itself; a short write fails the writer.
        if (fStream->Write(Data, Count) != Count)
            Fail(detail::IEJoin("short write of ", Count, " bytes at offset ", At));
    }
}

void TIEByteWriter::EmitAt(int64_t Pos, const void* Data, size_t Count) {
    if (Count == 0) return;
    if (fOut || fSpan) {
        // No bounds check happens here; Patch and Overwrite check against Extent first.
        std::memcpy((fOut ? fOut->data() + fBase : fSpan) + Pos, Data, Count);
        return;
    }
    // The stream is returned to where it stood, so the next Emit continues at the end.
    const int64_t End = fStream->Position();
    fStream->Seek(fBase + Pos, soBeginning);
    if (fStream->Write(Data, Count) != Count)
        Fail(detail::IEJoin("short write of ", Count, " bytes at offset ", Pos));
    fStream->Seek(End, soBeginning);
}

void TIEByteWriter::Overwrite(int64_t Pos, std::span<const uint8_t> Data) {
    if (!fOk) return;
    // The check is done by subtraction, so a large Data size cannot overflow Pos + size.
    if (Pos < 0 || int64_t(Data.size()) > Extent() - Pos)
        return Fail(detail::IEJoin("no ", Data.size(), " bytes written at offset ", Pos));
    EmitAt(Pos, Data.data(), Data.size());
}

void TIEByteWriter::Put(uint64_t Value, int Bytes, TIEByteOrder Order) {
    if (!Room(Bytes)) return;
    uint8_t B[8];
    for (int i = 0; i < Bytes; ++i) {
        // Little order puts byte i at bits 8i, and big order reverses it. For 0x1234 in 2 bytes,
        // big order gives 12 34.
        const int Shift = 8 * (Order == TIEByteOrder::Little ? i : Bytes - 1 - i);
        B[i] = uint8_t(Value >> Shift);
    }
    Emit(B, size_t(Bytes));
}

void TIEByteWriter::Unsigned(int64_t Value, int Bytes, TIEByteOrder Order) {
    if (!fOk) return;
    // Width 8 skips the shift, which would be 64 bits. For 300 in 1 byte, 300 >> 8 = 1, so the
    // value is refused.
    if (Value < 0 || (Bytes < 8 && uint64_t(Value) >> (8 * Bytes) != 0))
        return FailValue(Value, false, Bytes, Position());
    Put(uint64_t(Value), Bytes, Order);
}

void TIEByteWriter::Signed(int64_t Value, int Bytes, TIEByteOrder Order) {
    if (!fOk) return;
    // For 2 bytes Half is 32768, giving the range [-32768, 32767]. Put then writes the low bytes
    // of the two's complement, so -1 becomes FF FF.
    const int64_t Half = int64_t(1) << (8 * Bytes - 1);
    if (Value < -Half || Value >= Half) return FailValue(Value, true, Bytes, Position());
    Put(uint64_t(Value), Bytes, Order);
}

void TIEByteWriter::U8(int64_t Value) { Unsigned(Value, 1, TIEByteOrder::Little); }

void TIEByteWriter::UnsignedOf(uint64_t Value, int Bytes, TIEByteOrder Order) {
    if (!fOk) return;
    if (Bytes != 1 && Bytes != 2 && Bytes != 4 && Bytes != 8)
        return Fail(detail::IEJoin("no field of ", Bytes, " bytes"));
    // Every 64-bit value fits 8 bytes. Narrower widths reject values above INT64_MAX here, because
    // Unsigned takes int64_t.
    if (Bytes == 8) return Put(Value, 8, Order);
    if (Value > uint64_t(INT64_MAX))
        return Fail(detail::IEJoin("value ", Value, " does not fit the unsigned ", Bytes * 8,
                                   "-bit field at offset ", Position()));
    Unsigned(int64_t(Value), Bytes, Order);
}

void TIEByteWriter::SignedOf(int64_t Value, int Bytes, TIEByteOrder Order) {
    if (!fOk) return;
    if (Bytes != 1 && Bytes != 2 && Bytes != 4 && Bytes != 8)
        return Fail(detail::IEJoin("no field of ", Bytes, " bytes"));
    // Eight-byte fields bypass Signed's range check, since any int64_t fits.
    if (Bytes == 8) return Put(uint64_t(Value), 8, Order);
    Signed(Value, Bytes, Order);
}

void TIEByteWriter::Bytes(const void* Data, size_t Count) {
    if (Count > size_t(INT64_MAX) || !Room(int64_t(Count))) return;
    Emit(Data, Count);
}

void TIEByteWriter::Repeat(uint8_t Byte, int64_t Count) {
    // Room is checked once for the whole run, which is then emitted in 256-byte blocks.
    if (!Room(Count)) return;
    uint8_t Block[256];
    std::memset(Block, Byte, sizeof Block);
    while (Count > 0) {
        const int64_t Part = std::min<int64_t>(Count, int64_t(sizeof Block));
        Emit(Block, size_t(Part));
        Count -= Part;
    }
}

void TIEByteWriter::Align(int64_t Multiple, uint8_t Byte) {
    if (Multiple <= 1 || !fOk) return;
    // With Position 13 and Multiple 4, Over is 1 and 3 padding bytes follow.
    const int64_t Over = Position() % Multiple;
    if (Over != 0) Repeat(Byte, Multiple - Over);
}

TIESlot TIEByteWriter::Reserve(int Bytes, TIEByteOrder Order) {
    // The slot records the position before the zeros are written.
    TIESlot Slot{Position(), Bytes, Order};
    Zeros(Bytes);
    return Slot;
}

void TIEByteWriter::Patch(const TIESlot& Slot, uint64_t Value) {
    if (!fOk) return;
    // The slot must lie inside the bytes already there, with a width from 1 to 8.
    if (Slot.Pos < 0 || Slot.End() > Extent() || Slot.Bytes < 1 || Slot.Bytes > 8)
        return Fail(detail::IEJoin("no slot of ", Slot.Bytes, " bytes at offset ", Slot.Pos));
    if (Slot.Bytes < 8 && Value >> (8 * Slot.Bytes) != 0) {
        // Values above INT64_MAX get their own message, since FailValue would print them as
        // negative.
        if (Value > uint64_t(INT64_MAX))
            return Fail(detail::IEJoin("value ", Value, " does not fit the unsigned ",
                                       Slot.Bytes * 8, "-bit field at offset ", Slot.Pos));
        return FailValue(int64_t(Value), false, Slot.Bytes, Slot.Pos);
    }
    uint8_t B[8];
    for (int i = 0; i < Slot.Bytes; ++i) {
        const int Shift = 8 * (Slot.Order == TIEByteOrder::Little ? i : Slot.Bytes - 1 - i);
        B[i] = uint8_t(Value >> Shift);
    }
    EmitAt(Slot.Pos, B, size_t(Slot.Bytes));
}

}  // namespace tessaly
