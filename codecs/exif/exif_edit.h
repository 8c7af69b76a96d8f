// Editing an EXIF block in place: a value changed or a directory cut out while every other
// byte stays where and as it was, so that maker notes and other data addressed by offsets
// keep working. Each function takes the TIFF structure of the block (after "Exif", 0, 0 in a
// JPEG segment), bounds-checks every offset and changes nothing in a block it cannot follow.
#pragma once

#include <cstdint>
#include <span>

#include "io/params.h"

namespace tessaly {

// Sets the Orientation entry (274) of the first directory to Value (1 to 8). True when the
// block holds that entry as one SHORT (afterwards equal to Value); false, block unchanged,
// when it has none or it is stored otherwise.
bool SetEXIFBlockOrientation(std::span<uint8_t> Tiff, int Value);

// Sets the pixel dimensions (40962, 40963) of the EXIF directory to Width and Height. True
// when the block holds neither, or each it holds as one SHORT or LONG that takes the value
// (afterwards equal to it); false, block unchanged, otherwise.
bool SetEXIFBlockPixelSize(std::span<uint8_t> Tiff, int Width, int Height);

// Takes the thumbnail out: the first directory's link to the second becomes 0, and the second
// directory, its values and the JPEG thumbnail's bytes are overwritten with zeros, except
// bytes that other directories of the block use too. True when the block had a thumbnail
// directory and it was removed.
bool RemoveEXIFBlockThumbnail(std::span<uint8_t> Tiff);

// Takes the GPS directory out: its pointer entry (34853) leaves the first directory (the
// entries after it move up, the count drops by one, the freed 12 bytes become 0), and the GPS
// directory and the values it points to are overwritten with zeros, except bytes that other
// directories of the block use too. True when the block had a GPS directory and it was
// removed.
bool RemoveEXIFBlockGPS(std::span<uint8_t> Tiff);

// Gives every GPS field of the parameters its value after ResetEXIF.
void ClearEXIFGPSFields(TIOParams& Params);

}  // namespace tessaly
