/*
 * Merges selected EXIF tags into the first directory of an encoded HD Photo file. Both the file
 * and the EXIF block are read as TIFF structures, and the block's byte order is matched to the
 * container's. Each listed tag the block holds is copied, and the container is then written back
 * out.
 */
#include "codecs/hdphoto/hdphoto_metadata.h"

#include "codecs/tiff/tiff_handler.h"
#include "io/stream.h"

namespace tessaly {

const uint16_t kHDPMergedTags[23] = {271,   272,   306,   274,   282,   283,   296,   305,
                                     315,   318,   531,   319,   529,   532,   33432, 18246,
                                     40091, 40092, 40093, 40094, 40095, 34665, 34853};

bool MergeHDPExif(std::vector<uint8_t>& File, std::span<const uint8_t> ExifBlock,
                  std::string& Why) {
    TIETIFFHandler Container;
    {
        TIEMemoryStream S{std::span<const uint8_t>(File)};
        if (!Container.ReadStream(S)) return Why = Container.LastError(), false;
    }
    TIETIFFHandler Block;
    {
        TIEMemoryStream S{ExifBlock};
        if (!Block.ReadStream(S)) return Why = "EXIF block: " + Block.LastError(), false;
    }
    // The container is little-endian; a block in the other byte order has its values turned.
    if (Block.GetLittleEndian() != Container.GetLittleEndian() &&
        !Block.SetLittleEndian(Container.GetLittleEndian()))
        return Why = "EXIF block: values of unknown types cannot change byte order", false;
    // A code absent from the block leaves the container's own tag of that code untouched.
    for (uint16_t Code : kHDPMergedTags) {
        const int Index = Block.FindTag(0, Code);
        if (Index >= 0) Container.CopyTag(0, Index, Block, 0);
    }
    std::vector<uint8_t> Merged = Container.WriteToBytes();
    // An empty result counts as a write failure; File is replaced only after success, so every
    // false return leaves it unchanged.
    if (Merged.empty()) return Why = Container.LastError(), false;
    File = std::move(Merged);
    return true;
}

}  // namespace tessaly
