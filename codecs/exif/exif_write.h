// Writing EXIF data: the EXIF fields of TIOParams as TIFF directory entries (main directory,
// EXIF, GPS and interoperability directories), and whole EXIF blocks as JPEG, PSD and HD Photo
// files carry them.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/exif/tiff_ifd_write.h"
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

// A fingerprint of what BuildEXIFBlock would write from the parameters, taken by the JPEG
// reader right after it parsed the file's EXIF segment, so that the writer can tell whether
// the fields still describe that segment. It covers every field of the EXIF table, the user
// comment's code, the maker note and the thumbnail's pixels, but not the orientation and the
// pixel dimensions (the writer patches them into a kept segment) nor the resolution (it
// follows DpiX and DpiY, which a JFIF header or the load's default resolution also set).
// Never 0.
uint64_t EXIFFieldsFingerprint(TIOParams& Params);

// True when the parameters hold the fingerprint of a loaded EXIF segment and the fields still
// match it: the segment may then go out as it was loaded.
bool EXIFFieldsMatchLoaded(TIOParams& Params);

}  // namespace tessaly
