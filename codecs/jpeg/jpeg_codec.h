// JPEG reader and writer on the JPEG library (file type 3).
#pragma once

#include "image/bitmap.h"
#include "io/codec_table.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// What a caller of the reader may ask besides the parameters. The file loader takes the
// defaults; the TIFF reader passes its own for JPEG-compressed strips.
struct TJpegReadOptions {
    // Stream holding only tables (TIFF JPEGTables), read before the data; may be null.
    TIEStream* TableStream = nullptr;
    bool HeaderOnly = false;
    // Store YCbCr samples as they come instead of converting them to RGB.
    bool KeepYCbCr = false;
    // Read the IPTC, EXIF and XMP segments into the parameters (also needs GetMetaData).
    bool ReadMetadata = true;
    // Invert CMYK samples before converting them (CMYK stored without the Adobe inversion).
    bool InvertCMYK = false;
    // Apply InputICC to the pixels when the global EnableCMS is on.
    bool ApplyCMS = true;
    // Rows to read at most; -1 reads all.
    int MaxRows = -1;
    bool NativePixelFormat = false;
    // Offered the rows instead of the picture (io/row_sink.h); null for a plain read. Only
    // whole reads of a single data stream use it.
    TIERowSink* RowSink = nullptr;
};

// Reads the JPEG at the stream's position (the start marker may follow up to 149 bytes of
// other data). Bad, truncated or over-limit data fails through IEFail (Aborting set); a
// truncated file keeps the rows decoded before the end. Only stream exceptions propagate.
bool IEReadJpeg(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                const TJpegReadOptions& Options);

// The reduction (1, 2, 4 or 8) the reader decodes a FileW x FileH picture at for the options
// of Params: JPEG_Scale, and for ioJPEG_AUTOCALC the wanted Width and Height.
int IEJpegScaleDenominator(const TIOParams& Params, int FileW, int FileH);

// Writes Bitmap (any format; converted as needed, alpha merged onto white) with the options
// of Params. Library or stream write errors fail through IEFail.
bool IEWriteJpeg(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// Codec-table entry points.
bool IEJpegReadEntry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                     TProgressRec& Progress, TIEReadExtra& Extra);
bool IEJpegWriteEntry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                      TProgressRec& Progress);

}  // namespace tessaly
