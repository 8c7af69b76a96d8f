// Reader and writer of the portable bitmap, graymap and pixmap formats: the text variants
// P1, P2, P3 and the binary variants P4, P5, P6 are read; P4, P5 and P6 are written.
#pragma once

#include <string>

#include "image/bitmap.h"
#include "io/byte_reader.h"
#include "io/codec_table.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/row_sink.h"
#include "io/stream.h"

namespace tessaly {

// The header tokenizer, one byte at a time from the cursor's position: "#" starts a comment
// (the token is "#" and the rest of the line with blanks trimmed); other bytes that are not
// ASCII letters or digits are skipped; a letter or digit starts a token of letters and digits
// whose first following byte (the separator) is consumed. Empty at the end of the window.
std::string ReadPXMToken(TIEByteReader& R);

// Reads one picture from the stream's position; HeaderOnly fills the parameters only.
// Header comments go to PXM_Comments. Fails (false, Aborting set, reason recorded) on a
// missing or bad size, an unknown magic, a maximum sample value outside 1..65535, a picture
// over the load limits, or data too short to hold the picture.
//
// Samples above the maximum value count as the maximum. Samples are scaled to 0..255 by
// trunc(v * 255 / maxval) (P6 with maxval 65535: the high byte), so a small maximum value
// still spans the full range in every variant.
//
// Pictures read into 24-bit colour may give their rows to Sink instead (io/row_sink.h).
bool ReadPXM(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
             bool HeaderOnly, TIERowSink* Sink = nullptr);

// Writes one file at the stream's position: P4 when BitsPerSample and SamplesPerPixel are 1
// and 1 or the picture is ie1g; P5 (8-bit grey) for 8 and 1; P6 with 16-bit samples for an
// ie48RGB picture, or for 16 and 3; P6 with 8-bit samples otherwise. Every PXM_Comments
// entry is written as a comment line. Fails on a short write or an abort.
bool WritePXM(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// Codec table entry points.
bool IEReadPXM(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra);
bool IEWritePXM(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);
// Content test: first token "P1" to "P6", then a positive width and height, comment lines
// skipped, within the first 1024 bytes.
bool IsPXM(TIEStream& Stream);

}  // namespace tessaly
