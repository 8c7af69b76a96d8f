// HD Photo (JPEG XR in its TIFF-like container, file type 29) on jxrlib.
#pragma once

#include "image/bitmap.h"
#include "io/codec_table.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// Reads frame ImageIndex at the stream's position. The container is checked first (see
// ReadHDPContainer); the library then decodes in bands of rows. Pixel formats: black and
// white to ie1g; with alpha (32-bit BGRA/RGBA and the other formats with an alpha plane) to
// ie24RGB with an alpha channel; with NativePixelFormat 8- and 16-bit grey, 48-bit RGB and
// CMYK keep their own layout (ie8g, ie16g, ie48RGB, ieCMYK); everything else to ie24RGB.
// Fails through IEFail; only stream exceptions propagate. HeaderOnly fills the parameters.
bool IEReadHDP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               bool HeaderOnly);

// Writes the picture with HDP_ImageQuality and HDP_Lossless: ie1g as black and white, ie8g
// and ie16g as grey, ie24RGB as 24-bit BGR, ie48RGB as 48-bit RGB, ieCMYK as 32-bit CMYK,
// others converted to ie24RGB; a picture with an alpha channel as 32-bit BGRA. The
// resolution is DpiX x DpiY.
bool IEWriteHDP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// The quantiser index for a quality of 0 to 1: 1 (lossless) for a quality of 1 or more,
// else 1 + round((1 - quality) x 160), so 0.9 gives 17 and 0 gives 161.
int HDPQuantizer(double Quality, bool Lossless);

bool IEReadHDPEntry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                    TIEReadExtra& Extra);

}  // namespace tessaly
