// JPEG 2000 reader and writer on OpenJPEG: the JP2 file format (file type 13) and the bare
// code stream (file type 14).
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "io/codec_table.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/row_sink.h"
#include "io/stream.h"

namespace tessaly {

// The two forms, told apart by their first bytes.
enum class TJ2000Form : uint8_t { None, JP2, CodeStream };

// The form of the data at the stream's position: the 12-byte JP2 signature box, or the
// code stream's start-of-codestream and image-size markers (FF 4F FF 51). Position restored.
TJ2000Form J2000FormOf(TIEStream& Stream);

// Reads the picture at the stream's position, in either form. Params.J2000_Reduce levels
// (each halving width and height; -1 picks the level from the wanted size in Params.Width
// and Params.Height) are applied, never reaching the code stream's resolution count.
// Pictures whose decoding would take more than JPEG2000SliceMemoryThreshold bytes are
// decoded in horizontal slices. Colour spaces: grey, RGB, sYCC and CIELab (converted to
// RGB), CMYK (converted to RGB, or kept as ieCMYK with NativePixelFormat); an embedded ICC
// profile is kept in InputICC and applied to RGB data when colour management is on. e-YCC
// fails.
// Corrupt, truncated or over-limit files fail through IEFail; only stream exceptions
// propagate. HeaderOnly fills the parameters without decoding. Pictures read into ie24RGB
// without alpha may go to Sink instead (io/row_sink.h), a slice at a time: then only the
// library's planes of one slice are held, not the picture.
bool IEReadJ2000(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                 bool HeaderOnly, TIERowSink* Sink = nullptr);

// Writes Bitmap in the given form with the J2000_ options of Params (see the .cpp for how
// each maps onto the library). Fails through IEFail when the picture cannot be prepared
// (BitsPerSample above 16) or the library reports an error.
bool IEWriteJ2000(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                  TJ2000Form Form);

// The tile size the writer uses for a picture of Width x Height with Channels components
// under Threshold bytes (JPEG2000SliceMemoryThreshold): the whole picture when Threshold <= 0
// or the picture fits; else n = 2, 3, ... with Width / n x Height / n until a tile takes less
// than Threshold bytes (4 per sample), odd sizes increased by 1. Never 0, and never more
// than 65535 tiles.
struct TJ2000TileSize {
    int Width = 0, Height = 0;
};
TJ2000TileSize J2000TileSize(int Width, int Height, int Channels, int64_t Threshold);

// Rows per decoded slice for a picture of Width x Height with Channels components: the whole
// height when Threshold <= 0 or it fits, else Height / i for i = 2, 3, ... until a slice
// takes less than Threshold bytes; at least 1 row.
int J2000SliceRows(int Width, int Height, int Channels, int64_t Threshold);

// The automatic reduction level: trunc(log2(min(Stored / Wanted))) over both sides, at most 5;
// 0 when a wanted side is not positive or larger than the stored one.
int J2000AutoReduce(int StoredWidth, int StoredHeight, int WantedWidth, int WantedHeight);

// Codec table entry points.
bool IEReadJ2000Entry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                      TProgressRec& Progress, TIEReadExtra& Extra);
bool IEWriteJP2Entry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                     TProgressRec& Progress);
bool IEWriteJ2KEntry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                     TProgressRec& Progress);

}  // namespace tessaly
