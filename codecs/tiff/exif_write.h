// Writing EXIF data: the EXIF fields of TIOParams as TIFF directory entries (main directory,
// EXIF, GPS and interoperability directories), and whole EXIF blocks as JPEG, PSD and HD Photo
// files carry them.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/tiff/tiff_ifd_write.h"
#include "io/params.h"
#include "io/stream.h"

namespace tessaly {

// Adds the main-directory EXIF entries (ImageDescription, resolution, Orientation, Make, ...)
// to Main, and writes the EXIF directory (with the interoperability directory when
// EXIF_InteropIndex is set) and the GPS directory (when the GPS version or any GPS value is
// set) into Data,
// each as its values followed by the directory, with the pointers 34665 and 34853 added to
// Main. Offsets are Data's positions plus Base. Fields at their unset value are left out.
// Signed rationals (ShutterSpeedValue, BrightnessValue, ExposureBiasValue) are written as
// type 10. The maker note is copied unchanged (its offsets are not rewritten) when the global
// EXIFMakerNotesHandling keeps raw notes, and dropped otherwise.
void WriteEXIFDirectories(TIETIFFIFDWriter& Main, TIEStream& Data, int64_t Base, TIOParams& Params);

// The EXIF block of the parameters: a little-endian TIFF structure whose first directory
// holds the EXIF entries, with the thumbnail EXIF_Bitmap (when set and not empty) as a second
// directory in old-style JPEG; preceded by "Exif", 0, 0 when Prefix is set. Empty when the
// block cannot be built (a thumbnail that cannot be coded is left out instead).
std::vector<uint8_t> BuildEXIFBlock(TIOParams& Params, bool Prefix);

}  // namespace tessaly
