// HEIF/HEIC and AVIF pictures through libheif (HEVC decoded by libde265, AV1 by dav1d or
// aom): the primary picture, or the top-level picture ImageIndex (0 is the primary, then the
// others in file order); ImageCount tells how many there are. The container's rotation and
// mirroring are applied, as every viewer does. Alpha goes into the alpha channel; pictures
// of more than 8 bits (10 and 12) are scaled to 8 bits, or kept as ie48RGB with
// NativePixelFormat. The ICC profile goes to InputICC, the EXIF block into the EXIF fields
// with EXIF_Orientation 1 (the container's transformations already made the picture
// upright; the EXIF value describes the coded picture), the XMP packet to XMP_Info.
// Thumbnails are left alone.
//
// Written files hold one picture coded by x265 (HEIC) or aom (AVIF) with the options of
// heif_options.h, with the ICC profile, the EXIF block and the XMP packet of the parameters;
// an EXIF orientation other than 1 becomes the container's rotation and mirroring.
#pragma once

#include "image/bitmap.h"
#include "io/format_descriptor.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// The AVIF file type (HEIF files with AV1-coded pictures; ioHEIF is the HEVC-coded kind).
inline constexpr int ioAVIF = 36;

// Reads either kind from the stream's position to its end. Fails (false, Aborting, reason)
// on a file libheif does not accept, a picture over the load limits or larger than the
// file's bytes can plausibly hold, more items than libheif reads quickly, grids of many small
// tiles, an index beyond the last top-level picture, or a codec this system's libheif lacks.
bool IEReadHEIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                TIEReadExtra& Extra);

// Write a HEIC or an AVIF file. Fail on an empty picture, an encoder this system's libheif
// lacks, or options or a picture the encoder refuses.
bool IEWriteHEIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);
bool IEWriteAVIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// Whether this system's libheif has an HEVC encoder (x265 is a plugin some builds lack).
bool IEHeifCanWriteHEIC();

}  // namespace tessaly
