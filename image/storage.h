// Raw storage for picture rows: aligned heap blocks and mapped temporary files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaly {

// A 64-byte aligned heap block; Raw is what must be freed. Null on failure.
struct TIEHeapBlock {
    uint8_t* Aligned = nullptr;
    uint8_t* Raw = nullptr;
};
TIEHeapBlock IEAllocAligned(size_t Size);
void IEFreeAligned(TIEHeapBlock& Block);

// Creates a temporary file of Size bytes named from the prefix "IMG" in the temporary
// folder, unlinks it at once (so it never outlives the process) and maps it shared,
// read and write. Returns null when any step fails.
uint8_t* IEMapTempFile(size_t Size);
void IEUnmapTempFile(uint8_t* Map, size_t Size);

}  // namespace tessaly
