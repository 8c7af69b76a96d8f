// A consumer of a picture's rows as a reader decodes them, top to bottom, in place of the
// whole picture: the batch resamples them in bands, so the full-size source is never held.
// Readers that can deliver rows in order (their descriptors say Streams) offer them to the
// sink that the dispatch hands on in TIEReadExtra; every other reader ignores it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "image/bitmap.h"
#include "io/params.h"

namespace tessaly {

// Rows a reader can hand over in a form of its own, for the sink to make into pixels on the
// thread that uses them: a JPEG's component planes, whose colour conversion then leaves the
// decoding thread. The rows come in bands of BandRows rows (the last one may be shorter),
// each BandBytes bytes laid out as the reader likes; Unpack makes Count rows of a band, from
// its row First on, into pixels of the format given to Begin at Out, the rows Stride apart.
// Unpack may run on another thread than the reader's, while the reader fills later bands.
struct TIEPackedRows {
    int BandRows = 0;
    size_t BandBytes = 0;
    std::function<void(const uint8_t* Band, int First, int Count, uint8_t* Out, size_t Stride)>
        Unpack;
};

class TIERowSink {
  public:
    virtual ~TIERowSink() = default;

    // The file's own size, known from its header before the reader chooses how to decode it:
    // a sink may set the reader's load options here (JPEG_Scale with Width and Height).
    virtual void Header(int FileWidth, int FileHeight, TIOParams& Params) {}

    // The reader is about to produce Height rows of Width pixels in Format. True: the rows
    // go to Rows and Written, and Bitmap is filled by Finish; false: the reader fills Bitmap
    // as usual and the sink sees nothing more of this picture.
    virtual bool Begin(int Width, int Height, TIEPixelFormat Format, const TIOParams& Params) = 0;

    // After Begin returned true and before the first Rows, a reader may offer its rows
    // packed. True: each Rows (at a band's first row) gives room for one band in that form,
    // Count being the band's rows, and Written follows each whole band; false: the rows come
    // as pixels.
    virtual bool TakePacked(const TIEPackedRows& Packed) { return false; }

    // Space for rows from Y on (Y rows are written so far): row Y at the returned pointer,
    // the next ones Stride bytes apart, Count of them (at least 1) before Written.
    virtual uint8_t* Rows(int Y, int& Count, size_t& Stride) = 0;
    // Rows before YEnd hold their pixels.
    virtual void Written(int YEnd) = 0;

    // Every row was given: Bitmap becomes the picture the sink makes of them. False when it
    // cannot (memory), and the reader fails. A reader that fails earlier does not call it.
    virtual bool Finish(TIEBitmap& Bitmap) = 0;
};

}  // namespace tessaly
