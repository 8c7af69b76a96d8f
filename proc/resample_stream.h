// Resampling a picture whose rows arrive from a decoder, top to bottom, without holding the
// source picture: the rows are gathered in short bands, each band goes through the horizontal
// pass while it is still in cache, and the vertical pass runs on the intermediate picture once
// the last row is in. The result is byte for byte that of ResampleBitmap on the whole picture.
//
// One object serves many pictures in turn and keeps its buffers (band, intermediate rows)
// between them, growing them only when a picture needs more, so a batch does not map and
// fault in fresh memory for every file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/bitmap.h"
#include "proc/resample.h"
#include "proc/resample_fast.h"

namespace tessaly {

class TResampleStream {
  public:
    // Rows gathered before a band goes through the horizontal pass.
    static constexpr int kBandRows = 16;

    // Prepares scaling W x H source rows of Format to exactly w x h with filter f. False when
    // this path would not give what ResampleBitmap gives for the same request (a format other
    // than ie24RGB, a filter outside the general filtered path, an unchanged size, a 1 x 1
    // source, a size beyond the pixel limit): the caller then takes the whole picture.
    bool Begin(int W, int H, TIEPixelFormat Format, int w, int h, TResampleFilter f,
               const TResampleOptions& Options = {});

    // Space for source rows from Y on: row Y is at the returned pointer, the next ones Stride
    // bytes apart; Count (at least 1) rows may be written there before Written is called.
    // Rows must be given in order, Y being the number of rows written so far.
    uint8_t* Rows(int Y, int& Count, size_t& Stride);
    // Rows before YEnd are written; full bands (and the last one) are resampled across.
    void Written(int YEnd);

    // After the last row: the vertical pass into D (allocated w x h, ie24RGB). False when rows
    // are missing or D cannot be allocated.
    bool Finish(TIEBitmap& D);

    bool Active() const { return fActive; }
    int SourceWidth() const { return fW; }
    int SourceHeight() const { return fH; }
    int TargetWidth() const { return fw; }
    int TargetHeight() const { return fh; }

  private:
    void FlushBand(int YEnd);

    bool fActive = false;
    int fW = 0, fH = 0, fw = 0, fh = 0;
    TResampleFilter fFilter = rfLanczos3;
    TResampleOptions fOptions;
    TResampleDenseTable fHorizontal;
    int fBandStart = 0;  // first source row held in the band
    int fDone = 0;       // rows passed through the horizontal pass
    std::vector<uint8_t> fBand;
    std::vector<uint8_t> fIntermediate;
    size_t fBandStride = 0, fInterStride = 0;
    std::vector<const uint8_t*> fIn;
    std::vector<uint8_t*> fOut;
};

}  // namespace tessaly
