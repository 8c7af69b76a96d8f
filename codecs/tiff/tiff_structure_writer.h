// The tag editor's writer: lays out directories afresh (entries, link, then the data of the
// entries, the data blocks first so that the offsets pointing into them can be placed) in a
// file built in memory.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_handler.h"
#include "io/byte_writer.h"

namespace tessaly::tiff {

class TStructureWriter {
  public:
    TStructureWriter(bool BigEndian, bool BigTIFF) : fBigEndian(BigEndian), fBigTIFF(BigTIFF) {}

    std::vector<uint8_t>& Out() { return fOut; }

    void Put(uint64_t At, int Size, uint64_t V);
    uint64_t Append(std::span<const uint8_t> Bytes);
    void AlignWord();

    // Writes a directory (entries, a 0 link, then the data of its entries) at the next word
    // boundary; returns its position and the position of its link in LinkAt.
    uint64_t WriteDirectory(const TIETIFFDirectory& D, uint64_t& LinkAt);

    // Why the file cannot be written (empty when it can).
    std::string Error() const;

  private:
    // One directory entry as it will be written: its value field holds the value itself or,
    // when the value is longer than the field, its offset.
    struct TField {
        uint16_t Code, Type;
        uint64_t Count;
        std::vector<uint8_t> Value;
    };
    // Where the data blocks of a directory's tags were written, by tag code.
    struct TBlockPlaces {
        std::map<uint16_t, std::vector<uint64_t>> Positions;
        std::map<uint16_t, const TIETIFFTag*> Owners;
    };

    TBlockPlaces WriteBlocks(const std::vector<const TIETIFFTag*>& Sorted);
    uint64_t PositionInBlock(TBlockPlaces& Places, uint16_t Code, const TIETIFFTag::TAnchor& A);
    std::vector<uint64_t> WriteSubDirectories(const TIETIFFTag& T);
    TField FieldOf(const TIETIFFDirectory& D, const TIETIFFTag& T, TBlockPlaces& Places,
                   uint64_t& JpegStart);
    void WriteEntries(uint64_t EntryAt, const std::vector<TField>& Fields);
    TIEByteOrder Order() const { return fBigEndian ? TIEByteOrder::Big : TIEByteOrder::Little; }

    // LONG, or LONG8 in a BigTIFF file when a value needs it.
    uint16_t OffsetType(const std::vector<uint64_t>& V) const;

    std::vector<uint8_t> Values(const std::vector<uint64_t>& V, int Size);

    // Offset of the first start-of-scan marker of a JPEG stream (0 when there is none).
    static uint64_t StartOfScan(const std::vector<uint8_t>& Jpeg);

    bool fBigEndian, fBigTIFF;
    bool fTooLarge = false;
    std::string fError;
    std::vector<uint8_t> fOut;
};

}  // namespace tessaly::tiff
