// EXIF blocks as whole TIFF structures: parsing one into the EXIF fields of TIOParams (the
// thumbnail in the second directory included) and building one from them. An EXIF block is a
// small TIFF file, so both directions go through the TIFF page reader and writer; the fields
// themselves are coded by codecs/exif. Used by every family that carries EXIF blocks (JPEG,
// PNG, WebP, HEIF, PSD, HD Photo).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "io/params.h"

namespace tessaly {

// Parses an EXIF block into the EXIF fields of Params and sets EXIF_HasEXIFData. With Prefix
// the block must begin with "Exif" (else false, nothing changed) and the six bytes "Exif", 0,
// 0 are skipped. The thumbnail (the second directory) goes into EXIF_Bitmap, which is left
// empty when there is none or it cannot be read. False also for a block that is no TIFF
// structure; a damaged block keeps what could be read.
bool ParseEXIFBlock(std::span<const uint8_t> Block, TIOParams& Params, bool Prefix);

// Parses an EXIF block as PNG (eXIf), WebP (EXIF) and HEIF carry it: a TIFF structure, before
// which some writers put "Exif", 0, 0 all the same. False as ParseEXIFBlock.
bool ParseEXIFChunk(std::span<const uint8_t> Block, TIOParams& Params);

// The EXIF block of the parameters: a little-endian TIFF structure whose first directory
// holds the EXIF entries, with the thumbnail EXIF_Bitmap (when set and not empty) as a second
// directory in old-style JPEG; preceded by "Exif", 0, 0 when Prefix is set. Empty when the
// block cannot be built (a thumbnail that cannot be coded is left out instead).
std::vector<uint8_t> BuildEXIFBlock(TIOParams& Params, bool Prefix);

}  // namespace tessaly
