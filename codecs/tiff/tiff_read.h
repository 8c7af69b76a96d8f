// The TIFF reader: one page (image directory) of a TIFF or BigTIFF file per call, in either
// byte order, strips or tiles, chunky or planar, 1 to 64 bits per sample, uncompressed,
// LZW, Deflate, PackBits, CCITT and JPEG data; bilevel, grey, palette, RGB, CMYK, YCbCr
// and CIE L*a*b* pictures with or without alpha.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/exif/tiff_ifd_read.h"
#include "image/bitmap.h"
#include "io/codec_table.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/row_sink.h"
#include "io/stream.h"

namespace tessaly {

// What a caller of ReadStream may ask besides the parameters.
struct TTIFFReadOptions {
    // Read the parameters only, not the pixels.
    bool Preview = false;
    // Offsets of the file are relative to the stream position at entry (else to 0).
    bool TranslateBase = false;
    // Leave extra samples out: no alpha mask is made.
    bool IgnoreAlpha = false;
    // The page is the thumbnail of an EXIF block (at most 400 x 400 pixels).
    bool IsExifThumb = false;
    // The structure is an EXIF block: without an EXIF directory pointer, the main directory
    // holds the EXIF tags.
    bool IsEXIFData = false;
    // Byte order and first offset when the caller has parsed the header already.
    const TTIFFHeader* ProvidedHeader = nullptr;
    // Where the rows of a page read into 24-bit colour, without an alpha mask and not turned
    // after the read, may go instead of Bitmap (io/row_sink.h): strips as they are decoded,
    // tiles a row of tiles at a time.
    TIERowSink* RowSink = nullptr;
    // While a file's pages are loaded in order: where the directory chain is kept for them.
    std::unique_ptr<TIEReaderState>* State = nullptr;
};

class TTIFFReaderContext {
  public:
    // Reads page Params.TIFF_ImageIndex (sub-directory Params.TIFF_SubIndex when that is 0 or
    // more) into Bitmap and the parameters; sets numi to the number of pages in the chain.
    // With AlphaChannel given and alpha in the file, *AlphaChannel receives an 8-bit mask of
    // the picture's size. Fails through IEFail (Aborting set, reason recorded) on a bad
    // header, a missing page, a layout or compression it cannot read, sizes beyond the load
    // limits or the file; pixel data cut short keeps the rows decoded before the end.
    bool ReadStream(TIEBitmap& Bitmap, TIEStream& Stream, int& numi, TIOParams& IOParams,
                    TProgressRec& Progress, std::unique_ptr<TIEMask>* AlphaChannel,
                    const TTIFFReadOptions& Options);

    TIETIFFIFDReader MainIFD, ExifIFD, GpsIFD, InteropIFD;
    bool HasExifIFD = false, HasGpsIFD = false, HasInteropIFD = false;
};

// Codec-table entry points (file type 1).
bool IEReadTIFF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                TIEReadExtra& Extra);

}  // namespace tessaly
