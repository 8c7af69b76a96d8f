// A consumer of a picture's rows as a reader decodes them, top to bottom, in place of the
// whole picture: the batch resamples them in bands, so the full-size source is never held.
// Readers that can deliver rows in order (their descriptors say Streams) offer them to the
// sink that the dispatch hands on in TIEReadExtra; every other reader ignores it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/bitmap.h"
#include "io/params.h"

namespace tessaly {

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
