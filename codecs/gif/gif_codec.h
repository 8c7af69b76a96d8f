// Reader and writer of GIF files (GIF87a and GIF89a).
//
// The writer produces one picture: logical screen of the picture's size, a global colour
// table of 2^BitsPerSample entries (the palette reduced with TIEQuantizer), a graphic control
// extension, the LZW-coded pixels in sub-blocks of 254 bytes, a comment extension and the
// trailer; an animation is written a frame at a time through IEWriteGIFPages. The reader takes any
// picture of a single or animated file (GIF_ImageIndex) and, for animated files, composes the
// frames up to it on a canvas of the logical screen's size with the four disposal methods;
// GIF_RAWLoad returns the picture alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image/bitmap.h"
#include "io/codec_table.h"
#include "io/format_descriptor.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// Reads picture GIF_ImageIndex from the stream's position into Bitmap at its own size (no
// composition) and sets the GIF_ parameters, ColorMap and ImageCount (the number of pictures
// in the file). HeaderOnly fills the parameters without decoding. With AlphaMask non-null
// and the picture's transparent index in use, *AlphaMask receives an 8-bit mask (0 where
// transparent). Fails (false, Aborting set, reason recorded) without the "GIF" signature, on
// a header or colour table cut short, an index beyond the last picture, a size over the load
// limits or beyond what the data can hold, or an unsupported code size. Corrupt or cut-short
// LZW data fails too, but the rows decoded before it stay in Bitmap.
bool ReadGIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
             bool HeaderOnly, std::unique_ptr<TIEMask>* AlphaMask);

// Writes one complete single-picture file at the stream's position. BitsPerSample above 8
// is lowered to 8 in the parameters; an alpha channel reserves the last palette entry as
// the transparent index and sets GIF_FlagTranspColor. The picture itself is left unchanged.
// Fails on a short write, an abort from the progress handler or a picture larger than
// 65535 pixels on a side.
bool WriteGIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// Multi-page entry (the descriptor's WritePages): each page a frame of an animation, with its
// GIF_DelayTime and palette, repeating GIF_LoopCount times (of the first frame's parameters;
// no repeat extension when it is negative).
std::unique_ptr<TIEPageWriter> IEWriteGIFPages(TIEStream& Stream, int PageCount);

// Codec table entry points. The load composes the frames of an animated file up to
// GIF_ImageIndex unless GIF_RAWLoad is set. A picture read into ie24RGB at its own size
// without a transparent index, and an animation's first picture when it covers the screen
// without one, may go to Extra.RowSink instead (io/row_sink.h): rows stored in order as they
// are decoded, an interlaced picture's once its indices are all decoded.
bool IEReadGIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra);
bool IEWriteGIF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);
// Content test: the "GIF" signature and a logical screen descriptor that is all there.
bool IsGIF(TIEStream& Stream);

namespace gif {
// Comment text: the file holds the bytes of Windows code page 1252, the parameters UTF-8.
std::string CommentToUTF8(const uint8_t* Bytes, size_t Count);
std::string CommentFromUTF8(const std::string& Text);
}  // namespace gif

}  // namespace tessaly
