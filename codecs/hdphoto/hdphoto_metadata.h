// Metadata of HD Photo files beyond what the codec library handles: the EXIF-related tags
// merged into the container's first directory after encoding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaly {

// The tags copied from an EXIF block into a written HD Photo file, when the block has them:
// Make, Model, DateTime, Orientation, the resolution and its unit, Software, Artist, white
// point, YCbCr positioning, primaries, YCbCr coefficients, reference black and white,
// Copyright, Rating, the five XP texts, and the EXIF and GPS directories with everything in
// them.
extern const uint16_t kHDPMergedTags[23];

// Rewrites the HD Photo file File (starting at byte 0) with the tags above copied from
// ExifBlock, a TIFF structure (header, first directory) in either byte order, into its first
// directory, replacing tags of the same code. The image and alpha data are kept byte for
// byte. False, with File unchanged and the reason in Why, when File or the block cannot be
// read or the result cannot be written.
bool MergeHDPExif(std::vector<uint8_t>& File, std::span<const uint8_t> ExifBlock, std::string& Why);

}  // namespace tessaly
