// EXIF blocks come from JPEG APP1 segments, PSD resources, PNG eXIf chunks and HEIF/WebP
// metadata, each carrying whatever bytes the file holds: parsing any of them must not crash,
// read out of bounds or run away. The first byte picks whether the "Exif" prefix is expected;
// the rest is the block.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/tiff/exif_block.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0) return 0;
    tessaly::TIOParams Params;
    tessaly::ParseEXIFBlock(std::span<const uint8_t>(Data + 1, Size - 1), Params, Data[0] & 1);
    return 0;
}
