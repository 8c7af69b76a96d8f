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

}  // namespace tessaly
