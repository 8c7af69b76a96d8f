// WebP through libwebp: lossy, lossless and alpha pictures and the frames of an animation on
// read (ImageIndex picks the frame, composed on the canvas as a viewer shows it; ImageCount
// tells how many there are); lossy or lossless pictures, with alpha when the picture has an
// alpha channel, on write (WEBP_Quality, WEBP_Lossless). The ICCP chunk goes to InputICC, the
// EXIF chunk into the EXIF fields and the XMP chunk into XMP_Info; with EnableAdjustOrientation
// the picture is turned upright by the EXIF orientation. Several pages are written as an
// animation (IEWriteWEBPPages).
#pragma once

#include <memory>

#include "image/bitmap.h"
#include "io/codec_table.h"
#include "io/format_descriptor.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// Reads one WebP file from the stream's position. Fails (false, Aborting, reason) on a file
// libwebp does not accept, a size over the load limits, a frame index beyond the last frame,
// or data cut short. A still picture without alpha may go to Extra.RowSink instead
// (io/row_sink.h), its rows handed on as libwebp's incremental decoder gives them.
bool IEReadWEBP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                TIEReadExtra& Extra);
// Writes the picture as one WebP file, with the picture's ICC profile (InputICC), EXIF fields
// and XMP packet when it has them. Fails on a picture larger than 16383 pixels a side, which the
// format cannot hold.
bool IEWriteWEBP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);
// Multi-page entry (the descriptor's WritePages): an animation of the pages, each shown for its
// GIF_DelayTime, repeating GIF_LoopCount times as the GIF family reads them.
std::unique_ptr<TIEPageWriter> IEWriteWEBPPages(TIEStream& Stream, int PageCount);

}  // namespace tessaly
