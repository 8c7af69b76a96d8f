/*
 * Builds little-endian TIFF directories. TIETIFFIFDWriter writes each out-of-line value to its
 * data stream as soon as the value is added, word-aligned, and records the value's position plus
 * fBase as the entry's offset. Values of up to 4 bytes are packed into the entry itself.
 * ReorderTags sorts the items by tag, and Relocate shifts the recorded offsets when the data
 * moves; both must run before WriteIFD, which emits the count, the items in the order held, and
 * the next link. IEDoubleToRational turns doubles into fractions by continued fractions.
 */
#include "codecs/exif/tiff_ifd_write.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "io/byte_reader.h"
#include "io/byte_writer.h"
#include "io/utf8.h"

namespace tessaly {

using namespace tiff;

namespace {

// The UTF-16 code units of UTF-8 text (each malformed byte becomes U+FFFD).
std::vector<uint16_t> Utf8ToUtf16(std::string_view S) {
    std::vector<uint16_t> Out;
    for (size_t i = 0; i < S.size();) {
        // Each step advances by the decoded character's byte length. Above U+FFFF a surrogate pair
        // is emitted: U+1F600 becomes 0xF600 after the subtraction, then D83D DE00.
        const TUtf8Char C = IEDecodeUtf8(S, i);
        uint32_t Cp = C.CodePoint;
        if (Cp >= 0x10000) {
            Cp -= 0x10000;
            Out.push_back(uint16_t(0xD800 + (Cp >> 10)));
            Out.push_back(uint16_t(0xDC00 + (Cp & 0x3FF)));
        } else {
            Out.push_back(uint16_t(Cp));
        }
        i += C.Length;
    }
    return Out;
}

// The entry value of up to 4 bytes stored inline: the bytes left-justified, which the
// little-endian directory reads back as this number.
uint32_t InlineValue(std::span<const uint8_t> Bytes) {
    // Bytes are copied into a zeroed 4-byte buffer and read as little-endian, so "AB" gives
    // 0x00004241 and the bytes land in file order.
    uint8_t V[4] = {};
    std::memcpy(V, Bytes.data(), std::min<size_t>(Bytes.size(), 4));
    return TIEByteReader(std::span<const uint8_t>(V)).U32LE();
}
uint32_t InlineValue(std::string_view Text) {
    return InlineValue(std::span(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
}

}  // namespace

TTIFFRational IEDoubleToRational(double Value, bool Signed) {
    // Max is the numerator and denominator limit of the chosen type.
    const double Max = Signed ? 2147483647.0 : 4294967295.0;
    if (std::isnan(Value)) return {0, 1};
    const int64_t Sign = Value < 0 ? -1 : 1;
    const double X = std::fabs(Value);
    // Whole numbers in range are exact: 72.0 gives 72/1.
    if (X == std::floor(X) && X <= Max) return {Sign * int64_t(X), 1};
    // Values too small or too large for a continued fraction get fixed fractions instead.
    if (X < 1e-19) return {Sign * 1, 999999999};
    if (X > 1e19) return {Sign * 999999999, 1};
    // Convergents h/k of the continued fraction of X.
    double H0 = 0, H1 = 1, K0 = 1, K1 = 0;
    double Rest = X;
    // Example for 0.5: the first term A = 0 gives 0/1; Rest becomes 2; the second term A = 2 gives
    // 1/2, which is within 5e-9 of X, so the loop stops.
    for (int Term = 0; Term < 64; ++Term) {
        const double A = std::floor(Rest);
        const double H = A * H1 + H0;
        const double K = A * K1 + K0;
        if (H > Max || K > Max) break;
        H0 = H1;
        H1 = H;
        K0 = K1;
        K1 = K;
        if (std::fabs(X - H1 / K1) < 5e-9) break;
        const double Frac = Rest - A;
        if (Frac <= 0) break;
        Rest = 1 / Frac;
    }
    // For example, an unsigned 5000000000.5 overflows on its first term and is written as Max/1.
    if (K1 == 0) return {Sign * int64_t(Max), 1};  // the first term is already too large
    return {Sign * int64_t(H1), int64_t(K1)};
}

void IEWordAlign(TIEStream& Stream, int64_t Base) {
    // Pads by one byte when the absolute position is odd, so every value's offset is even.
    if ((Stream.Position() + Base) & 1) Stream.WriteByte(0);
}

uint32_t TIETIFFIFDWriter::WriteData(std::span<const uint8_t> Bytes) {
    IEWordAlign(fData, fBase);
    // The returned offset is the absolute position truncated to 32 bits.
    const int64_t Pos = fData.Position() + fBase;
    fData.WriteBuffer(Bytes);
    return uint32_t(Pos);
}

void TIETIFFIFDWriter::AddOutOfLine(uint16_t Tag, uint16_t Type, uint32_t Count,
                                    std::span<const uint8_t> Bytes) {
    const uint32_t Offset = WriteData(Bytes);
    // Relative marks the item whose Value is a data offset, the only kind Relocate shifts.
    Items.push_back({Tag, Type, Count, Offset, true});
}

void TIETIFFIFDWriter::AddTag(uint16_t Tag, uint16_t Type, uint32_t Count, uint32_t Value) {
    Items.push_back({Tag, Type, Count, Value, false});
}

void TIETIFFIFDWriter::WriteSingleLong(uint16_t Tag, uint32_t Value) {
    AddTag(Tag, kTypeLong, 1, Value);
}
void TIETIFFIFDWriter::WriteSingleShort(uint16_t Tag, uint16_t Value) {
    AddTag(Tag, kTypeShort, 1, Value);
}
void TIETIFFIFDWriter::WriteSingleByte(uint16_t Tag, uint8_t Value) {
    AddTag(Tag, kTypeByte, 1, Value);
}
void TIETIFFIFDWriter::WriteSingleUndefined(uint16_t Tag, uint8_t Value) {
    AddTag(Tag, kTypeUndefined, 1, Value);
}

void TIETIFFIFDWriter::WriteSingleRational(uint16_t Tag, double Value, bool Signed) {
    WriteMultiRational(Tag, std::span<const double>(&Value, 1), Signed);
}

void TIETIFFIFDWriter::WriteMultiRational(uint16_t Tag, std::span<const double> Values,
                                          bool Signed) {
    if (Values.empty()) return;
    std::vector<uint8_t> B;
    TIEByteWriter W(B);
    for (const double Value : Values) {
        // An unsigned rational cannot hold a negative value: it is written as 0.
        const double V = Signed ? Value : std::max(0.0, Value);
        const TTIFFRational R = IEDoubleToRational(V, Signed);  // within the type's range
        if (Signed) {
            W.I32LE(R.Num);
            W.I32LE(R.Den);
        } else {
            W.U32LE(R.Num);
            W.U32LE(R.Den);
        }
    }
    AddOutOfLine(Tag, Signed ? kTypeSRational : kTypeRational, uint32_t(Values.size()), B);
}

void TIETIFFIFDWriter::WriteString(uint16_t Tag, std::string_view Text) {
    // Empty text adds no entry at all. For example, "abc" is stored inline with count 4, its 0
    // byte included.
    if (Text.empty()) return;
    // ASCII values end in a 0 byte that the count includes; TIFF readers warn about (and
    // some cut) values without one. Up to 3 characters fit inline with it.
    if (Text.size() <= 3) {
        AddTag(Tag, kTypeASCII, uint32_t(Text.size() + 1), InlineValue(Text));
        return;
    }
    std::vector<uint8_t> B(Text.begin(), Text.end());
    B.push_back(0);
    AddOutOfLine(Tag, kTypeASCII, uint32_t(B.size()), B);
}

void TIETIFFIFDWriter::WriteMiniString(uint16_t Tag, std::string_view Text) {
    WriteString(Tag, Text);
}

void TIETIFFIFDWriter::WriteMiniByteString(uint16_t Tag, std::string_view Text) {
    // At most 4 bytes, type BYTE, with no 0 byte added; "0230" gives count 4.
    Text = Text.substr(0, 4);
    AddTag(Tag, kTypeByte, uint32_t(Text.size()), InlineValue(Text));
}

void TIETIFFIFDWriter::WriteWideString(uint16_t Tag, std::string_view Utf8) {
    if (Utf8.empty()) return;
    const std::vector<uint16_t> U = Utf8ToUtf16(Utf8);
    std::vector<uint8_t> B;
    TIEByteWriter W(B);
    for (uint16_t C : U) W.U16LE(C);
    // The count includes the terminating 0 unit, so a single character such as "A" takes 4 bytes
    // and stays inline.
    W.U16LE(0);
    if (B.size() <= 4) {
        AddTag(Tag, kTypeByte, uint32_t(B.size()), InlineValue(B));
        return;
    }
    AddOutOfLine(Tag, kTypeByte, uint32_t(B.size()), B);
}

void TIETIFFIFDWriter::WriteArrayOfByte(uint16_t Tag, uint16_t Type,
                                        std::span<const uint8_t> Bytes) {
    if (Bytes.empty()) return;
    AddOutOfLine(Tag, Type, uint32_t(Bytes.size()), Bytes);
}

void TIETIFFIFDWriter::WriteMultiLongEx(uint16_t Tag, std::span<const uint32_t> Values) {
    // No inline case here: even one value goes to the data stream, and an empty span still adds an
    // entry with count 0.
    std::vector<uint8_t> B;
    TIEByteWriter W(B);
    for (uint32_t V : Values) W.U32LE(V);
    AddOutOfLine(Tag, kTypeLong, uint32_t(Values.size()), B);
}

void TIETIFFIFDWriter::WriteMultiShort(uint16_t Tag, std::span<const uint16_t> Values) {
    if (Values.empty()) return;
    if (Values.size() <= 2) {
        // The first short takes the low 16 bits, so {2, 1} becomes 0x00010002, stored as bytes 02
        // 00 01 00.
        const uint32_t Value = Values[0] | (Values.size() == 2 ? uint32_t(Values[1]) << 16 : 0);
        AddTag(Tag, kTypeShort, uint32_t(Values.size()), Value);
        return;
    }
    std::vector<uint8_t> B;
    TIEByteWriter W(B);
    for (uint16_t V : Values) W.U16LE(V);
    AddOutOfLine(Tag, kTypeShort, uint32_t(Values.size()), B);
}

void TIETIFFIFDWriter::Relocate(int64_t Delta) {
    // Only out-of-line items move; inline values are data, not offsets. Each move must be applied
    // exactly once.
    for (TItem& I : Items)
        if (I.Relative) I.Value = uint32_t(int64_t(I.Value) + Delta);
}

void TIETIFFIFDWriter::ReorderTags() {
    // The sort is stable, so items with the same tag keep the order they were added in.
    std::stable_sort(Items.begin(), Items.end(),
                     [](const TItem& A, const TItem& B) { return A.Tag < B.Tag; });
}

const TIETIFFIFDWriter::TItem* TIETIFFIFDWriter::Find(uint16_t Tag) const {
    // Returns the first item with the tag.
    for (const TItem& I : Items)
        if (I.Tag == Tag) return &I;
    return nullptr;
}

void TIETIFFIFDWriter::WriteIFD(TIEStream& Out, uint32_t NextIFD) const {
    // The directory takes 2 + 12n + 4 bytes (3 items give 42). It is built in memory first, so
    // nothing reaches Out when the write throws.
    std::vector<uint8_t> B;
    TIEByteWriter W(B);
    W.U16LE(int64_t(Items.size()));
    for (const TItem& I : Items) {
        W.U16LE(I.Tag);
        W.U16LE(I.Type);
        W.U32LE(I.Count);
        W.U32LE(I.Value);
    }
    W.U32LE(NextIFD);
    // More than 65535 entries (each tag is added once, so never in practice) cannot be stored:
    // a write error rather than a directory whose count disagrees with its entries.
    if (!W.Ok()) throw EIEWriteError("TIFF directory: " + W.Failure());
    Out.WriteBuffer(B);
}

}  // namespace tessaly
