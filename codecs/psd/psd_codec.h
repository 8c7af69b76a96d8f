// Reader and writer of layered image documents: PSD (version 1) and PSB (version 2).
//
// The reader gives the merged (composite) image, or, when the document has none, the merge of
// its layers; with PSD_LoadLayers and layers bound to the I/O object (TIOParams::
// AttachedLayers) it fills those layers. The writer stores the picture as the merged image
// and, when layers are bound, the layers as well.
#pragma once

#include "image/bitmap.h"
#include "io/codec_table.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// Reads the document at the stream's position. Fails (Aborting set, with the reason) on a bad
// header, sizes beyond the limits, or when neither the merged image nor any layer gives pixels.
bool IEReadPSD(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra);

// Writes the picture (and the bound layers) as PSD, or PSB with PSD_LargeDocumentFormat.
// Fails for an empty picture and for ie32f.
bool IEWritePSD(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

}  // namespace tessaly
