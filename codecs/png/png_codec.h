// PNG reader and writer on the PNG library (file type 8).
#pragma once

#include "image/bitmap.h"
#include "io/codec_table.h"
#include "io/exception.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// Raised when the library cannot even create its write structure.
class EInvalidGraphic : public EIEException {
  public:
    using EIEException::EIEException;
};

// How the picture data is inflated (codecs/png/png_stored_feed.h): Fast inflates a picture of
// modest size at once with the faster inflater and a larger one on a second thread, where the
// file allows it; AtOnce and Ahead take one of the two ways whatever the size (for tests);
// Plain always leaves it to the PNG library's own inflate, the reference path. All give the
// same rows, warnings and errors.
enum class TPngInflate : uint8_t { Fast, AtOnce, Ahead, Plain };

// Reads the PNG at the stream's position. Corrupt, truncated or over-limit files fail
// through IEFail (Aborting set); rows decoded before the fault stay in the picture. Extra
// compressed data after the image is tolerated. Only stream exceptions propagate. The iCCP
// chunk goes to InputICC, the eXIf chunk into the EXIF fields and the XMP packet of an iTXt
// chunk (keyword "XML:com.adobe.xmp") into XMP_Info.
// Rows of a file without interlacing and transparency that is read into ie24RGB are offered
// to Sink (io/row_sink.h) when one is given. With Scratch, the picture data inflated at once
// goes into that space (io/load_scratch.h) instead of fresh memory.
bool IEReadPNG(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               bool HeaderOnly, TIERowSink* Sink = nullptr, TPngInflate Inflate = TPngInflate::Fast,
               TIELoadScratch* Scratch = nullptr);

// Writes Bitmap with the options of Params; corrects BitsPerSample in Params the way the
// output is written (see the .cpp). The alpha channel, when it is not all opaque, becomes
// the PNG alpha (or a transparent palette entry). The EXIF fields go into an eXIf chunk,
// InputICC (when the pixels do not carry it yet and it suits the output's colour type) into
// an iCCP chunk, XMP_Info into an iTXt chunk, all before the picture data.
bool IEWritePNG(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// Content test: the PNG signature at the stream's position (position restored).
bool IsPNG(TIEStream& Stream);

bool IEPNGReadEntry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                    TIEReadExtra& Extra);
bool IEPNGWriteEntry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                     TProgressRec& Progress);

}  // namespace tessaly
