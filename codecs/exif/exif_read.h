// Reading EXIF data: the EXIF fields from the directories of a TIFF structure, and whole EXIF
// blocks (a TIFF structure, optionally after "Exif", 0, 0) as JPEG, PSD and HD Photo files
// carry them.
#pragma once

#include <cstdint>
#include <span>

#include "codecs/exif/tiff_ifd_read.h"
#include "io/params.h"

namespace tessaly {

// Sets the EXIF fields whose tags the directories hold (Exif, Gps and Interop may be null);
// fields of absent tags keep their values. The maker note is kept raw unless the global
// EXIFMakerNotesHandling discards it. Numbers of any numeric type are taken, so signed
// rationals (ShutterSpeedValue, BrightnessValue, ExposureBiasValue) read whether stored as
// type 5 or 10; a rational with denominator 0 counts as absent.
void ReadEXIFFields(const TIETIFFIFDReader& Main, const TIETIFFIFDReader* Exif,
                    const TIETIFFIFDReader* Gps, const TIETIFFIFDReader* Interop,
                    TIOParams& Params);

// Copies every EXIF field (the thumbnail and the maker note included) from From to To. A set
// EXIF resolution also sets To's DpiX and DpiY, as the parameters keep them together.
void CopyEXIFFields(const TIOParams& From, TIOParams& To);

// Turns a just loaded picture upright by Orientation (1 to 8, see image/orientation.h) and
// records that it is: EXIF_Orientation and TIFF_Orientation become 1, Width and Height the
// turned size, so do the EXIF pixel dimensions when set, and the EXIF thumbnail (the picture
// as stored) goes. Other values leave everything as it is. Fails (IEFail) only when the turned
// picture cannot be allocated.
bool IEApplyLoadOrientation(TIEBitmap& Bitmap, TIOParams& Params, int Orientation,
                            TProgressRec& Progress);

}  // namespace tessaly
