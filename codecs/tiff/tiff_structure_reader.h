// The tag editor's reader: loads the directories of a TIFF-like file with every tag's values,
// the data blocks of the offset tags (strips, tiles, JPEG interchange data, HD Photo image
// and alpha data), the old-style JPEG offsets tied to the blocks they point into, and the
// sub-directories, within a budget of memory set by the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/exif/tiff_ifd_read.h"
#include "codecs/tiff/tiff_handler.h"
#include "io/byte_reader.h"
#include "io/stream.h"

namespace tessaly::tiff {

class TStructureReader {
  public:
    TStructureReader(TIEStream& Stream, int64_t Base, bool BigEndian, bool BigTIFF,
                     uint16_t Version);

    // Reads the directory at Offset. Ancestors holds the directories above it (a pointer
    // back to one of them is dropped); Depth counts the nesting.
    bool ReadDirectory(uint64_t Offset, TIETIFFDirectory& Out, uint64_t* Next,
                       std::vector<uint64_t>& Ancestors, int Depth);

    bool Failed() const { return !fError.empty(); }
    const std::string& Error() const { return fError; }
    int64_t Size() const { return fBytes.Size(); }

  private:
    // Where a data block was in the file that was read.
    struct TBlockOrigin {
        uint16_t Tag;
        uint32_t Block;
        uint64_t Offset, Length;
    };

    int InlineBytes() const { return fBigTIFF ? 8 : 4; }

    bool Take(uint64_t Bytes);

    // Reads Length bytes at Offset (relative to the base) into Out; false when they are not
    // all in the stream.
    bool ReadAt(uint64_t Offset, uint64_t Length, std::vector<uint8_t>& Out);

    bool ReadTag(const TIETIFFIFDReader& Reader, const TTIFFEntry& E, TIETIFFTag& T);

    // Reads the directories a pointer tag refers to; false (the tag is dropped) when none
    // can be read.
    bool ReadChildren(TIETIFFTag& T, std::vector<uint64_t>& Ancestors, int Depth);

    // Turns the offset tag of each data-block pair into the blocks it points to. Lists of
    // different lengths are clamped to the shorter one; a block reaching past the end of the
    // stream keeps the bytes that are there.
    bool ReadBlocks(TIETIFFDirectory& D, std::vector<TBlockOrigin>& Origins);

    // Old-style JPEG pages point at their interchange stream and their tables, often inside
    // the strips or inside each other. Each such offset is tied to the block it points into;
    // a table outside every block is read on its own (64 bytes of a quantisation table, 16
    // code counts and their values of a Huffman table), and a stream without a length that
    // is outside every block runs to the end of the file. A value that cannot be placed
    // drops the tag.
    bool AnchorOldJPEG(TIETIFFDirectory& D, std::vector<TBlockOrigin>& Origins);

    bool ReadTable(uint16_t Code, uint64_t At, std::vector<uint8_t>& Out);

    static constexpr int kMaxDepth = 8;
    static constexpr int64_t kMaxChained = 65536;

    TIEStream& fStream;
    TIEByteReader fBytes;
    int64_t fBase;
    bool fBigEndian, fBigTIFF;
    uint16_t fVersion;
    int64_t fBudget = 0;
    std::string fError;
};

}  // namespace tessaly::tiff
