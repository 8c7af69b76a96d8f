#include "io/load_scratch.h"

#include <algorithm>

namespace tessaly {

uint8_t* TIELoadScratch::Get(int Slot, size_t Bytes) {
    const size_t s = size_t(std::clamp(Slot, 0, kSlots - 1));
    if (fSize[s] < Bytes) {
        fData[s].reset();  // before the new one: the two are never held at once
        const size_t grown = Bytes + Bytes / 8;
        fData[s].reset(new uint8_t[grown]);
        fSize[s] = grown;
    }
    return fData[s].get();
}

size_t TIELoadScratch::Bytes() const {
    size_t total = 0;
    for (size_t s : fSize) total += s;
    return total;
}

}  // namespace tessaly
