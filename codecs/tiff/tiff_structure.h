// The tag editor's model of a TIFF-like file, shared by its reader, its writer and the
// editor itself: the size of a value of each field type, the data-block pairs (an offset tag
// and its byte-count tag), the values of an integer tag, and the look-up of a tag in a
// directory.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/exif/tiff_format.h"
#include "codecs/tiff/tiff_handler.h"

namespace tessaly::tiff {

// Version word of the HD Photo container ("II", 0xBC, 0x01).
inline constexpr uint16_t kHDPhotoVersion = 444;

// Bytes of one value. The editor also sizes the types 14 and 15 (one byte each), which the
// shared table leaves unknown; an entry of unknown size keeps its value field as stored.
int ValueSize(uint16_t Type);

// Whether values of Type are unsigned integers (the types offsets and counts come in).
bool IsIntegerType(uint16_t Type);

// The offset tags of the data-block pairs and their byte-count tags.
struct TBlockPair {
    uint16_t OffsetTag, CountTag;
    bool HDPhotoOnly;
};
inline constexpr TBlockPair kBlockPairs[] = {
    {kTagStripOffsets, kTagStripByteCounts, false},
    {kTagTileOffsets, kTagTileByteCounts, false},
    {kTagJPEGInterchangeFormat, kTagJPEGInterchangeFormatLength, false},
    {48320, 48321, true},  // HD Photo image data
    {48322, 48323, true},  // HD Photo alpha data
};

// The pointer tags whose values are directories: EXIF, GPS, interoperability, child images.
bool IsDirectoryTag(uint16_t Code);

// An unsigned value of Size bytes in the given byte order, read from P.
uint64_t GetUnsigned(const uint8_t* P, int Size, bool BigEndian);

// All values of an integer-typed tag (empty for other types).
std::vector<uint64_t> IntegerValues(const TIETIFFTag& T, bool BigEndian);

// The first tag of Code in D, or null.
TIETIFFTag* FindIn(TIETIFFDirectory& D, uint16_t Code);
const TIETIFFTag* FindIn(const TIETIFFDirectory& D, uint16_t Code);

// Removes every tag of Code from D with what it holds.
void RemoveFrom(TIETIFFDirectory& D, uint16_t Code);

}  // namespace tessaly::tiff
