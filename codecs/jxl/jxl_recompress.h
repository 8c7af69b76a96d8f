// Lossless recompression of JPEG files: a picture converted from a JPEG file without any
// change is best stored as that file's own coefficients, which libjxl repackages so that the
// JPEG can be rebuilt from the JPEG XL file byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/params.h"

namespace tessaly {

// The bytes of the JPEG file the picture was loaded from (Params.FileName, when FileType says
// JPEG), when the picture and its parameters are still exactly what loading that file gives:
// the file is loaded again with the same load options and compared pixel for pixel, and the
// metadata that would be written (segments, EXIF fields, XMP, ICC profile, resolution) must
// be the file's own. nullopt otherwise; Why then says, in the words of the row's warnings,
// what stood in the way, and is left empty when the picture did not come from a JPEG file.
std::optional<std::vector<uint8_t>> JpegSourceOf(const TIEBitmap& Bitmap, const TIOParams& Params,
                                                 std::string& Why);

// Whether the JPEG XL file Jxl gives back exactly the JPEG file Jpeg when the JPEG is rebuilt
// from it (libjxl does not manage that for every odd file: a damaged ICC profile split around
// the frame header comes back repaired).
bool JxlRebuildsJpeg(std::span<const uint8_t> Jxl, std::span<const uint8_t> Jpeg);

}  // namespace tessaly
