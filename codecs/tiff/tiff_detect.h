// Content tests of TIFF and of the formats built on TIFF's directory structure: camera raw
// files (TIFF directories or a maker's raw header) and, through TIFFProbeFirstDirectory, HD
// Photo.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "io/byte_reader.h"
#include "io/stream.h"

namespace tessaly {

// One entry of a directory as the content tests see it.
struct TTIFFProbeEntry {
    uint16_t Type = 0;
    uint64_t Count = 0;
    uint64_t Value = 0;  // the first value when it is a BYTE, SHORT or LONG stored inline
};
using TTIFFProbeDirectory = std::map<uint16_t, TTIFFProbeEntry>;

// Reads the header ("II" or "MM", version 42, or 43 for BigTIFF) and the first directory
// from the cursor's window. With AnyVersion the version word is not checked and the classic
// layout is assumed (HD Photo uses its own version). nullopt when the header is not TIFF's,
// the directory lies outside the window, or it holds no entry or more than 4096.
std::optional<TTIFFProbeDirectory> TIFFProbeFirstDirectory(TIEByteReader& R, bool AnyVersion);

// A camera maker's raw header signature in the first 16 bytes (window longer than 16 bytes).
bool IsCameraRawHeader(TIEByteReader& R);

// TIFF or BigTIFF whose first directory holds the width and length tags, and which is neither
// a TIFF-structured camera raw file nor carries a raw header.
bool IsTIFF(TIEStream& Stream);
// A camera raw file detected through its TIFF structure: a TIFF that IsTIFF would take but
// whose first bytes are a camera maker's raw header.
bool IsCameraRaw(TIEStream& Stream);

}  // namespace tessaly
