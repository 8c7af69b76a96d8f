// Reader and writer of wireless bitmaps (WBMP type 0): a black-and-white picture after a
// header of four multi-byte integers (type, fixed header, width, height).
#pragma once

#include <cstdint>
#include <optional>

#include "image/bitmap.h"
#include "io/byte_reader.h"
#include "io/codec_table.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// The header of a type 0 file.
struct TWBMPHeader {
    uint32_t Type = 0;
    uint32_t FixedHeader = 0;
    uint32_t Width = 0;
    uint32_t Height = 0;
    // Bytes the header takes (2 to 16).
    int64_t Size = 0;
};

// Reads the header at the reader's position: four multi-byte integers of at most 4 bytes
// each (7 bits per byte, most significant group first, bit 7 set while more follow). Fails
// (nullopt) on short data, an integer of more than 4 bytes, a type or fixed header other than
// 0, or a zero width or height.
std::optional<TWBMPHeader> ReadWBMPHeader(TIEByteReader& R, TProgressRec* Progress = nullptr);

// Reads one picture from the stream's position into an ie1g picture (bit 1 white). The
// whole multi-byte width and height are used. HeaderOnly fills the parameters only. Fails
// (false, Aborting set, reason recorded) on a bad header or a picture over the load limits;
// when the rows end early, the rows read are kept, the others stay black, and the load fails.
bool ReadWBMP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
              bool HeaderOnly);

// Writes one file at the stream's position from the picture converted to black and white (a
// copy; the picture itself is left as it is), at its whole size: width and height as
// multi-byte integers. Fails on a side over 2^28 - 1 (more than the 4 bytes a reader takes),
// a short write or an abort.
bool WriteWBMP(TIEStream& Stream, TIEBitmap& Bitmap, TProgressRec& Progress);

// Codec table entry points.
bool IEReadWBMP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                TIEReadExtra& Extra);
bool IEWriteWBMP(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

}  // namespace tessaly
