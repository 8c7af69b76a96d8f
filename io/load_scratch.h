// Space a caller that loads picture after picture lends to each load. Readers put their large
// temporary data there (a PNG's compressed and inflated picture data) instead of fresh
// allocations, so that the pages are faulted in once for a run rather than once for every
// file: for a photo that is a good part of the reading time, spent in the kernel. One load at
// a time uses it; each slot grows to the largest request and stays until the owner goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessaly {

class TIELoadScratch {
  public:
    static constexpr int kSlots = 2;

    // At least Bytes bytes in slot Slot (0 to kSlots - 1), whatever an earlier load left there.
    // A slot grows with some room to spare, so that files a little larger each time do not
    // each take fresh pages. Throws std::bad_alloc.
    uint8_t* Get(int Slot, size_t Bytes);
    // The bytes the slots hold.
    size_t Bytes() const;

  private:
    std::unique_ptr<uint8_t[]> fData[kSlots];
    size_t fSize[kSlots] = {};
};

}  // namespace tessaly
