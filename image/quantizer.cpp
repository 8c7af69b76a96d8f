#include "image/quantizer.h"

#include "image/bitmap.h"

namespace tessaly {

// Placeholder until the real strategies land: a 3-3-2 colour cube.
struct TIEQuantizer::State {};

TIEQuantizer::TIEQuantizer(TIEBitmap& Src, TRGB* ColorMap, int NCol, int /*MaxCol*/)
    : fSrcBmp(&Src), fNCol(NCol), fFoundColors(NCol) {
    for (int i = 0; i < NCol && i < 256; ++i)
        ColorMap[i] = CreateRGB(uint8_t((i >> 5) * 255 / 7), uint8_t(((i >> 2) & 7) * 255 / 7),
                                uint8_t((i & 3) * 255 / 3));
}

TIEQuantizer::~TIEQuantizer() = default;

int TIEQuantizer::GetRGBIndex(TRGB c) {
    int i = ((c.r >> 5) << 5) | ((c.g >> 5) << 2) | (c.b >> 6);
    return fNCol > 0 ? i % fNCol : 0;
}

void IEConvertToPalette(TIEBitmap& Source, TIEBitmap& Dest) {
    TRGB map[256];
    TIEQuantizer q(Source, map, Dest.GetPaletteUsed() > 0 ? Dest.GetPaletteUsed() : 256, 255);
    for (int i = 0; i < 256; ++i) Dest.SetPalette(i, map[i]);
    for (int y = 0; y < Source.Height(); ++y) {
        uint8_t* d = Dest.GetScanLine(y);
        for (int x = 0; x < Source.Width(); ++x) d[x] = uint8_t(q.GetRGBIndex(Source.GetPixels(x, y)));
    }
}

}  // namespace tessaly
