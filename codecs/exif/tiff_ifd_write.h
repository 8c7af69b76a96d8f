// Writing TIFF directories: TIETIFFIFDWriter gathers the 12-byte entries of one image
// directory (always little-endian) and writes every value that does not fit into an entry
// straight into a data stream at the moment the tag is added, word-aligned. Used by the TIFF
// writer and by the EXIF block writer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/exif/tiff_format.h"
#include "io/stream.h"

namespace tessaly {

// A rational as TIFF stores it: numerator and denominator.
struct TTIFFRational {
    int64_t Num = 0;
    int64_t Den = 1;
};

// Value to rational by continued fractions: an integral value v gives v/1; a magnitude below
// 1e-19 gives +-1/999999999 and above 1e19 +-999999999/1; otherwise convergents are taken
// until the error is below 5e-9 or a term leaves the 32-bit range (the last convergent within
// range is kept). The sign is the numerator's. Signed selects the range of a signed rational
// (numerator and denominator within 2^31 - 1) instead of an unsigned one (2^32 - 1).
TTIFFRational IEDoubleToRational(double Value, bool Signed = false);

class TIETIFFIFDWriter {
  public:
    struct TItem {
        uint16_t Tag = 0;
        uint16_t Type = 0;
        uint32_t Count = 0;
        uint32_t Value = 0;  // the value left-justified, or the offset of the values
        // Value is an offset into the data stream (out-of-line values, or a directory
        // pointer written there), moved by Relocate.
        bool Relative = false;
    };

    // Out-of-line values go to Data at its current position; their offsets are Data's
    // positions plus Base (0 when Data is the output itself).
    explicit TIETIFFIFDWriter(TIEStream& Data, int64_t Base = 0) : fData(Data), fBase(Base) {}

    std::vector<TItem> Items;

    void AddTag(uint16_t Tag, uint16_t Type, uint32_t Count, uint32_t Value);
    void WriteSingleLong(uint16_t Tag, uint32_t Value);
    void WriteSingleShort(uint16_t Tag, uint16_t Value);
    void WriteSingleByte(uint16_t Tag, uint8_t Value);
    void WriteSingleUndefined(uint16_t Tag, uint8_t Value);
    // RATIONAL (type 5) or, with Signed, SRATIONAL (type 10).
    void WriteSingleRational(uint16_t Tag, double Value, bool Signed = false);
    void WriteMultiRational(uint16_t Tag, std::span<const double> Values, bool Signed = false);
    // Nothing for an empty text; otherwise the characters and a 0 byte, count = length + 1:
    // inline for 1 to 3 characters, out of line for longer texts.
    void WriteString(uint16_t Tag, std::string_view Text);
    // The short texts of EXIF (GPS references, ...): as WriteString, so that a text longer
    // than the entry's 4 bytes goes out of line instead of getting a count larger than its
    // inline data.
    void WriteMiniString(uint16_t Tag, std::string_view Text);
    // BYTE, count = length, at most 4 characters inline.
    void WriteMiniByteString(uint16_t Tag, std::string_view Text);
    // UTF-8 text as UTF-16LE with a 2-byte 0 in BYTE values (the XP tags); nothing when empty.
    void WriteWideString(uint16_t Tag, std::string_view Utf8);
    // The bytes with the given type, always out of line; nothing when empty.
    void WriteArrayOfByte(uint16_t Tag, uint16_t Type, std::span<const uint8_t> Bytes);
    // LONG values, always out of line.
    void WriteMultiLongEx(uint16_t Tag, std::span<const uint32_t> Values);
    // SHORT values: 1 or 2 inline, 3 or more out of line.
    void WriteMultiShort(uint16_t Tag, std::span<const uint16_t> Values);

    // Adds Delta to the value of every entry whose value is an offset into the data stream.
    void Relocate(int64_t Delta);
    void ReorderTags();
    const TItem* Find(uint16_t Tag) const;
    // Writes the directory at Out's position: entry count, the entries in their order, the
    // link to the next directory.
    void WriteIFD(TIEStream& Out, uint32_t NextIFD) const;
    // Bytes WriteIFD writes.
    int64_t IFDSize() const { return 2 + 12 * int64_t(Items.size()) + 4; }

  private:
    // Aligns the data stream to an even position, writes Bytes and returns their offset.
    uint32_t WriteData(std::span<const uint8_t> Bytes);
    void AddOutOfLine(uint16_t Tag, uint16_t Type, uint32_t Count, std::span<const uint8_t> Bytes);

    TIEStream& fData;
    int64_t fBase;
};

// Writes a 0 byte when the stream's position plus Base (the offset of position 0 in the file
// being written) is odd.
void IEWordAlign(TIEStream& Stream, int64_t Base);

}  // namespace tessaly
