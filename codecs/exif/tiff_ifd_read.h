// Reading TIFF directories: the file header, the chain of image directories, and
// TIETIFFIFDReader, one directory with typed reads of its values. Used by the TIFF reader,
// by the EXIF block parser and by the content test.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "codecs/exif/tiff_format.h"
#include "io/byte_reader.h"
#include "io/stream.h"

namespace tessaly {

struct TTIFFHeader {
    bool LittleEndian = true;
    bool BigTIFF = false;
    uint16_t Version = 0;   // 42 in a classic file, 43 in BigTIFF
    uint64_t FirstIFD = 0;  // relative to the start of the header
};

// Parses the header at the start of R: "II" or "MM", then a version word; 43 marks BigTIFF,
// which needs the words 8 and 0 and takes a 64-bit first offset; any other version is read
// as a classic header with a 32-bit offset. The first offset must be at least 8 and inside
// R. False (with the reason in Why) otherwise.
bool ParseTIFFHeader(TIEByteReader& R, TTIFFHeader& Header, std::string& Why);

class TIETIFFIFDReader {
  public:
    bool LittleEndian = true;
    bool IsBigTIFF = false;
    // Absolute stream position that every offset of the file is relative to.
    int64_t StreamBase = 0;
    std::vector<tiff::TTIFFEntry> Entries;
    // Entries the last ReadIFD found declared but cut off by the end of the stream (their
    // count was kept in Entries as far as the stream reaches).
    uint64_t EntriesCutOff = 0;

    int NumTags() const { return int(Entries.size()); }
    void Clear() {
        Entries.clear();
        EntriesCutOff = 0;
    }
    void Assign(const TIETIFFIFDReader& Source) { *this = Source; }

    // Loads the directory at Offset (relative to StreamBase) of Stream, which must outlive the
    // reader while values are read. At most MaxEntries entries are taken. NextOffset receives
    // the link to the next directory (0 when the link is cut off). False when the entry count
    // or the entries lie outside the stream.
    bool ReadIFD(TIEStream& Stream, uint64_t Offset, uint64_t* NextOffset = nullptr,
                 int64_t MaxEntries = 65536);

    // The entry of Tag, or null.
    const tiff::TTIFFEntry* FindTAG(uint16_t Tag) const;
    uint16_t GetDataType(uint16_t Tag) const;
    uint64_t GetDataNum(uint16_t Tag) const;
    // Bytes of the values (count x type size), 0 when absent or too large to express.
    uint64_t GetDataLengthInBytes(uint16_t Tag) const;
    // Absolute stream position of the values, or -1 when they are inline or the tag absent.
    int64_t GetDataPos(uint16_t Tag) const;

    // Value Index of Tag as an integer (any integer or floating type; rationals truncated);
    // Default when the tag is absent, the index beyond its count or the value unreadable.
    int64_t ReadInteger(uint16_t Tag, uint64_t Index, int64_t Default) const;
    // Value Index as a number of any numeric type; a rational with denominator 0 counts as
    // absent and gives Default.
    double ReadRational(uint16_t Tag, uint64_t Index, double Default) const;
    // All values of Tag as integers (at most MaxCount; empty when absent or unreadable).
    std::vector<int64_t> ReadArrayIntegers(uint16_t Tag, uint64_t MaxCount = UINT32_MAX) const;
    // The raw bytes of the values as stored (at most MaxBytes; empty when absent or beyond
    // the end of the stream).
    std::vector<uint8_t> ReadRawData(uint16_t Tag, uint64_t MaxBytes = UINT32_MAX) const;
    // ASCII values up to the first 0 byte.
    std::string ReadString(uint16_t Tag) const;
    // BYTE values holding UTF-16LE text (the XP tags), as UTF-8, up to the first 0 character.
    std::string ReadWideString(uint16_t Tag) const;

    // The raw bytes of Count values of Entry starting at value First, into Out (false when
    // they are not in the stream).
    bool ValueBytes(const tiff::TTIFFEntry& Entry, uint64_t First, uint64_t Count,
                    std::vector<uint8_t>& Out) const;
    // Decodes value Index of the bytes (stored values of Type) as a number.
    double NumberAt(const uint8_t* Bytes, uint16_t Type, bool& Valid) const;
    uint64_t OffsetOf(const tiff::TTIFFEntry& Entry) const;

  private:
    TIEStream* fStream = nullptr;
};

// The offsets of the directories of the chain that starts at First (relative to StreamBase),
// in order. The walk ends at an offset met before (a loop, wherever it points), at an offset
// below 8 or outside the stream, at a directory with no entries or cut off, and after
// MaxCount directories.
std::vector<uint64_t> WalkIFDChain(TIEStream& Stream, bool LittleEndian, bool BigTIFF,
                                   int64_t StreamBase, uint64_t First, int64_t MaxCount);

}  // namespace tessaly
