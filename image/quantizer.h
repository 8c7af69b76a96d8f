// TIEQuantizer: reduces a picture to a palette of at most n colours and maps colours to
// palette indexes.
#pragma once

#include <cstdint>
#include <memory>

#include "image/pixel_format.h"

namespace tessaly {

class TIEBitmap;

class TIEQuantizer {
public:
    // Examines Src and fills ColorMap (caller-owned, NCol entries) with up to NCol colours.
    // MaxCol has no effect; callers pass 255 or 134217727.
    TIEQuantizer(TIEBitmap& Src, TRGB* ColorMap, int NCol, int MaxCol = 255);
    ~TIEQuantizer();
    TIEQuantizer(const TIEQuantizer&) = delete;
    TIEQuantizer& operator=(const TIEQuantizer&) = delete;

    // Palette index of a colour.
    int GetRGBIndex(TRGB Color);

    int FoundColors() const { return fFoundColors; }
    bool GrayScale() const { return fGrayScale; }
    int Method() const { return fMethod; }

private:
    struct State;
    TIEBitmap* fSrcBmp;
    int fNCol;
    int fFoundColors = 0;
    bool fGrayScale = false;
    int fMethod = 0;
    std::unique_ptr<State> fState;
};

// The container's conversion to ie8p: builds a quantizer on Source (any format; colours are
// read through GetPixels when it is not ie24RGB) with Dest's PaletteUsed as the colour count,
// writes the palette into Dest (already allocated ie8p at Source's size) and maps every pixel.
void IEConvertToPalette(TIEBitmap& Source, TIEBitmap& Dest);

}  // namespace tessaly
