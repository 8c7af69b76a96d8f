// JPEG XL through libjxl.
//
// Read: the first frame of a file (or the frame ImageIndex names, composed as a viewer shows
// it; ImageCount tells how many there are) as ie24RGB, or ie8g for grey pictures, with an
// alpha channel when the file has one; with NativePixelFormat, pictures of more than 8 bits
// a sample come as ie48RGB or ie16g when they have no alpha. The original colour profile goes
// to InputICC (none for plain sRGB), the Exif box into the EXIF fields, the XML box into
// XMP_Info. The codestream's orientation is kept in EXIF_Orientation, and with
// EnableAdjustOrientation the picture is turned upright by it.
//
// Write: the picture coded from its pixels, lossy by a distance or lossless (jxl_options.h),
// with its ICC profile, EXIF and XMP. A picture that is still exactly the JPEG file it was
// loaded from is stored as a lossless recompression of that file instead (jxl_recompress.h),
// from which the JPEG can be rebuilt byte for byte.
#pragma once

#include "io/format_descriptor.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/registry.h"  // ioJXL
#include "io/stream.h"

namespace tessaly {

// Reads one JPEG XL file (bare codestream or container) from the stream's position. Fails
// (false, Aborting, reason) on data libjxl does not accept or that ends early, a size over
// the load limits or more than the file's bytes can plausibly hold, or a frame index beyond
// the last frame.
bool IEReadJXL(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra);

// Writes the picture as one JPEG XL file (a container when metadata boxes go with it). Fails
// on an empty picture or when libjxl refuses the picture or the options.
bool IEWriteJXL(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

}  // namespace tessaly
