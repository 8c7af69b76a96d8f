// Reader and writer of Windows device-independent bitmap files (.bmp, .dib, .rle): 1, 4, 8,
// 16, 24 and 32 bits per pixel, bit-field masks, RLE4 and RLE8, top-down files, the OS/2
// 1.x and 2.x headers and the version 4 and 5 headers on read; the 12-, 40- and 64-byte
// headers on write.
#pragma once

#include <cstdint>
#include <memory>

#include "image/bitmap.h"
#include "io/codec_table.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/row_sink.h"
#include "io/stream.h"

namespace tessaly {

// Reads one bitmap from the stream's position. DeclaredSize is the number of bytes that
// belong to it from the start of its file header (0 when unknown; the file header's size
// field then serves). HeaderOnly fills the parameters without reading pixels; NoFileHeader
// (or Params.IsResource) says the stream starts at the info header. With IgnoreAlpha false
// and real transparency in the pixels (not all 0, not all 255), AlphaMask receives an 8-bit
// mask of the picture's size. Fails (false, Progress.Aborting set, reason recorded) on a
// wrong signature, a header or palette cut short, a depth or compression it cannot decode,
// a size over the load limits or pixel data too short for the picture; never throws on bad
// data. Uncompressed pictures read into 24-bit colour without an alpha mask may give their
// rows to Sink instead (io/row_sink.h): a band at a time, read from where it lies in the file,
// so rows stored bottom-up still reach the sink top to bottom.
bool ReadBMP(TIEStream& Stream, TIEBitmap& Bitmap, int64_t DeclaredSize, TIOParams& Params,
             TProgressRec& Progress, bool HeaderOnly, bool NoFileHeader,
             std::unique_ptr<TIEMask>* AlphaMask, bool IgnoreAlpha, TIERowSink* Sink = nullptr);

// Writes one complete file at the stream's position and leaves the stream after it. The
// depth comes from BitsPerSample/SamplesPerPixel (1, 4, 8, else 24, or 32 with an alpha
// channel and HandleTransparency); without HandleTransparency an alpha channel is blended
// onto white first. The picture itself is left unchanged. Afterwards ColorMap and
// ColorMapCount hold the palette written (1, 4 and 8 bits). Fails on a short write, an abort
// from the progress handler, or a size the chosen header cannot hold; the headers of a
// failed file then keep zero sizes.
bool WriteBMP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
              bool HandleTransparency);

// Codec table entry points: the load takes BMP_HandleTransparency for the alpha channel.
bool IEReadBMP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra);
bool IEWriteBMP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);
// Content test: more than 14 bytes that start with "BM".
bool IsBMP(TIEStream& Stream);

}  // namespace tessaly
