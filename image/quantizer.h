// TIEQuantizer: reduces a picture to a palette of at most n colours and maps colours to
// palette indexes.
//
// The strategy follows the picture: a palette picture keeps its own palette, a grey picture
// gets a uniform grey ramp, a colour picture with no more than n distinct colours gets exactly
// those colours, and any other colour picture is reduced by a self-organising neural network
// (128 colours and more, by default) or by a recursive box split of a 32 x 32 x 32 colour
// histogram. No dithering: every colour maps to one index on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/pixel_format.h"

namespace tessaly {

class TIEBitmap;

// How a quantizer filled its palette.
enum TIEQuantizerStrategy : uint8_t {
    iqsNone,      // colour count of 0: nothing written, every index is 0
    iqsPalette,   // the palette picture's own palette
    iqsGrayRamp,  // uniform grey ramp
    iqsExact,     // the picture's distinct colours, in order of first appearance
    iqsNeural,    // neural network reduction
    iqsBoxSplit   // box split reduction
};

class TIEQuantizer {
  public:
    // Examines Src and fills ColorMap (caller-owned, NCol entries) with up to NCol colours.
    // MaxCol has no effect; callers pass 255 or 134217727. A palette index is one byte, so
    // at most 256 entries are ever filled; entries not filled keep the caller's values.
    TIEQuantizer(TIEBitmap& Src, TRGB* ColorMap, int NCol, int MaxCol = 255);
    ~TIEQuantizer();
    TIEQuantizer(const TIEQuantizer&) = delete;
    TIEQuantizer& operator=(const TIEQuantizer&) = delete;

    // Palette index of a colour, always below the colour count (0 when that is 0).
    int GetRGBIndex(TRGB Color);

    int FoundColors() const { return fFoundColors; }
    // The palette's size: the colour count asked for, at most 256.
    int PaletteSize() const { return fNCol; }
    // The distinct colours of the source (as 8-bit RGB) when they are more than the palette
    // holds, so that the palette stands for them with loss; otherwise a count no larger than
    // PaletteSize() (every colour of the source keeps an entry of its own).
    int64_t SourceColors() const { return fSourceColors; }
    bool GrayScale() const { return fGrayScale; }
    // 0 = neural network, 1 = box split; meaningful for the two reductions.
    int Method() const { return fMethod; }
    TIEQuantizerStrategy Strategy() const { return fStrategy; }

    // Sampling factor of the neural network for a picture of Pixels pixels: Quality 0..100
    // (above 100 counts as 100), negative for the automatic choice by size. 1 to 30.
    static int SamplingFactor(int64_t Pixels, int Quality);

    // Strategy state, defined with the implementation.
    class TExactColors;
    class TReduction;

  private:
    TIEBitmap* fSrcBmp;
    int fNCol;  // colours served, 0..256
    int fFoundColors = 0;
    bool fGrayScale = false;
    int fMethod = 0;
    TIEQuantizerStrategy fStrategy = iqsNone;
    int64_t fSourceColors = 0;
    std::unique_ptr<TExactColors> fSQ;
    std::unique_ptr<TReduction> fQT;
    std::vector<TRGB> fSrcPalette;  // the palette picture's entries that were copied
};

// The container's conversion to ie8p: builds a quantizer on Source (any format; a source that
// is not ie24RGB is read through an ie24RGB copy) with Dest's PaletteUsed as the colour count
// (256 when out of 1..256), writes the 256-entry palette into Dest (already allocated ie8p at
// Source's size; entries not filled are black) and maps every pixel. Does nothing when Dest
// is not an ie8p picture of Source's size.
void IEConvertToPalette(TIEBitmap& Source, TIEBitmap& Dest);

// The number of distinct colours of a picture, read as 8-bit RGB (a grey picture's grey
// levels, a palette picture's colours that its pixels use).
int64_t IECountColors(const TIEBitmap& Picture);

}  // namespace tessaly
