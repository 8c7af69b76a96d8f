// Reader and writer of Windows icon files (.ico) and reader of cursor files (.cur): a
// directory of images, each a device-independent bitmap without file header (colour rows of
// doubled height, then a 1-bit transparency mask) or a PNG stream.
#pragma once

#include <memory>

#include "image/bitmap.h"
#include "io/codec_table.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// Reads image ICO_ImageIndex (CUR_ImageIndex and the hot spot for a cursor) from the stream's
// position; a file that is a plain BMP is read as one. Fills ImageCount, the first 16 entries
// of ICO_Sizes and ICO_BitCount, the size, depth, resolution and palette. Transparent pixels
// go to *AlphaMask (8 bits) when there are any; palette images also show ICO_Background
// (CUR_Background) there. Fails (false, Aborting set, reason recorded) on an index outside
// the directory, a directory, header, palette or pixel data cut short, an image offset beyond
// the file, a depth or compression it cannot decode, or a size over the load limits.
bool ReadICO(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
             bool HeaderOnly, std::unique_ptr<TIEMask>* AlphaMask, bool Cursor);

// Writes an icon file with one image per leading ICO_Sizes entry of width 1 or more (at most
// 16), each resampled from the picture and written at its ICO_BitCount depth (1, 4, 8, 24 or
// 32 bits) with its transparency mask. Without sizes, one image of the picture's own size
// at 24 bits (1 bit for an ie1g picture), and ICO_Sizes and ICO_BitCount then name it.
// Sizes above 256 are fitted into 256 x 256. The picture itself is left unchanged. Fails on
// a short write, an abort, or a size change without an installed resampler.
bool WriteICO(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// Codec table entry points.
bool IEReadICO(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra);
bool IEReadCUR(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra);
bool IEWriteICO(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

}  // namespace tessaly
