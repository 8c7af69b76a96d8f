// A bare JPEG encoder: one picture as one complete JPEG stream, with the JPEG options of the
// parameters and the segments the caller hands over. It knows no file format around the
// stream: the JPEG writer calls it with the file's metadata segments, the TIFF writer for its
// JPEG-compressed strips and EXIF thumbnails, with none.
#pragma once

#include <span>

#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// Codes Bitmap (any pixel format: converted to 24-bit RGB, or taken as CMYK for CMYK output;
// alpha merged onto white) into Stream: the library's own header (JFIF with DpiX and DpiY of
// Params, or the global default resolution when they are 0; an Adobe segment for CMYK), then
// Segments in their order, then the rows. JPEG_ColorSpace, JPEG_Quality (clamped to 1 to
// 100), JPEG_DCTMethod, JPEG_OptimalHuffman, JPEG_Smooth, JPEG_CromaSubsampling and
// JPEG_Progressive of Params choose the coding; the CMYK conversion uses Params' profiles.
// An empty picture, a picture that cannot be converted and library errors fail through
// IEFail; stream write errors propagate.
bool IEEncodeJpegStream(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                        std::span<const TIEMarker> Segments, TProgressRec& Progress);

}  // namespace tessaly
