// Reader and writer of Truevision TGA files: the 18-byte header, the image identifier, the
// colour map, raw or run-length coded rows, the extension area and the footer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "image/bitmap.h"
#include "io/byte_reader.h"
#include "io/codec_table.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/row_sink.h"
#include "io/stream.h"

namespace tessaly {

constexpr int kTGAHeaderSize = 18;
constexpr int kTGAExtensionSize = 495;
constexpr int kTGAFooterSize = 26;

// The 18-byte header as stored.
struct TTGAHeader {
    uint8_t IdLength = 0;
    uint8_t ColorMapType = 0;
    uint8_t ImageType = 0;
    uint16_t MapFirst = 0;
    uint16_t MapLength = 0;
    uint8_t MapEntrySize = 0;
    uint16_t XOrigin = 0, YOrigin = 0;
    uint16_t Width = 0, Height = 0;
    uint8_t Depth = 0;
    uint8_t Descriptor = 0;

    bool RLE() const { return ImageType >= 9; }
    // Image types 1, 2, 3, 9, 10, 11 with depths 1, 4, 8, 16, 24 or 32, a colour map type of
    // 0 or 1 and a non-zero size.
    bool Plausible() const;
};

// Reads the 18 header bytes at the reader's position; false (reader failed) when they are
// not all there. Nothing is checked.
bool ReadTGAHeader(TIEByteReader& R, TTGAHeader& Header);

// Run-length codes one row of Count pixels of PixelBytes each and appends the packets to Out:
// runs of 2 to 128 equal pixels as 128 + (run - 1) and the pixel; other pixels in raw packets
// of up to 127, (count - 1) and the pixels. Packets never cross rows.
void EncodeTGARow(std::span<const uint8_t> Pixels, int PixelBytes, std::vector<uint8_t>& Out);

// Reads one picture from the stream's position (the footer is looked for at the stream's
// end). Depth 1 loads as ie1g, everything else as ie24RGB; 32-bit pixels, 32-bit colour maps
// and 16-bit grey-plus-alpha pixels return an 8-bit mask in AlphaMask (unless IgnoreAlpha)
// when some pixel's alpha is not 0. HeaderOnly fills the parameters only. Fails (false,
// Aborting set, reason recorded) on an image type or depth it cannot decode, a colour map or
// identifier beyond the file, or a size over the load limits; when the data end before the
// picture does, the rows decoded are kept and the load fails. Pictures read into ie24RGB
// without a mask to keep may go to Sink instead, top row first whichever way the file
// stores them (io/row_sink.h).
bool ReadTGA(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
             bool HeaderOnly, std::unique_ptr<TIEMask>* AlphaMask, bool IgnoreAlpha,
             TIERowSink* Sink = nullptr);

// Writes one complete file at the stream's position. SamplesPerPixel 1 with BitsPerSample 1
// gives 1-bit grey; with 4, 16 colours in a 16-entry colour map, one 8-bit index per pixel;
// with any other value 8-bit colour-mapped (8-bit grey with TGA_GrayLevel);
// otherwise 24 bits, or 32 bits with the picture's alpha channel. Rows are run-length coded
// at 8 and 24 bits when TGA_Compressed is true (the other depths set it to false). Pictures
// other than ie24RGB and ie1g are written from an ie24RGB copy; the picture itself is left as
// it is. Fails on a short write or an abort.
bool WriteTGA(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// Codec table entry points.
bool IEReadTGA(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra);
bool IEWriteTGA(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

}  // namespace tessaly
