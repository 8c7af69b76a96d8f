/*
 * Rewrites a row of 8- or 16-bit samples in place as differences from the same sample of the pixel
 * to the left, ready for compression.
 */
#include "codecs/tiff/tiff_predictor.h"

#include <cstddef>

namespace tessaly {

bool TIFFApplyHorizontalPredictor(std::span<uint8_t> Row, int Width, int Samples, int BitsPerSample,
                                  bool LittleEndian) {
    if (Width < 0 || Samples < 1 || (BitsPerSample != 8 && BitsPerSample != 16)) return false;
    const size_t Count = size_t(Width) * size_t(Samples);  // samples in the row
    const size_t Bytes = size_t(BitsPerSample / 8);
    // Dividing the span's size, rather than multiplying Count by Bytes, keeps this length check
    // from overflowing; Bytes is 1 or 2.
    if (Count > Row.size() / Bytes) return false;
    const size_t Step = size_t(Samples);
    if (BitsPerSample == 8) {
        // Counting down to Step leaves the first pixel unchanged; with Samples 3 and Count 6, i
        // runs 5, 4, 3.
        for (size_t i = Count; i-- > Step;) Row[i] = uint8_t(Row[i] - Row[i - Step]);
        return true;
    }
    auto Load = [&](size_t i) -> uint16_t {
        const uint8_t* P = Row.data() + 2 * i;
        return LittleEndian ? uint16_t(P[0] | P[1] << 8) : uint16_t(P[0] << 8 | P[1]);
    };
    for (size_t i = Count; i-- > Step;) {
        // The uint16_t cast wraps the difference modulo 65536, so 5 minus 10 gives 65531.
        const uint16_t V = uint16_t(Load(i) - Load(i - Step));
        uint8_t* P = Row.data() + 2 * i;
        P[LittleEndian ? 0 : 1] = uint8_t(V);
        P[LittleEndian ? 1 : 0] = uint8_t(V >> 8);
    }
    return true;
}

}  // namespace tessaly
