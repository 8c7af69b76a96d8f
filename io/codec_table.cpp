#include "io/codec_table.h"

#include <mutex>
namespace tessaly {

namespace {
// Set at start by RegisterCodecs() (tests may swap tables between cases); loads on several
// threads read it, so it is guarded.
std::mutex gMutex;
std::span<const TIECodecEntry> gCodecTable;
uint64_t gGeneration = 0;
}  // namespace

void IESetCodecTable(std::span<const TIECodecEntry> Table) {
    std::lock_guard Lock(gMutex);
    gCodecTable = Table;
    ++gGeneration;
}

uint64_t IECodecTableGeneration() {
    std::lock_guard Lock(gMutex);
    return gGeneration;
}

std::span<const TIECodecEntry> IECodecTable() {
    std::lock_guard Lock(gMutex);
    return gCodecTable;
}

const TIECodecEntry* IEFindCodec(int FileType) {
    for (const TIECodecEntry& E : IECodecTable())
        if (E.FileType == FileType) return &E;
    return nullptr;
}

}  // namespace tessaly
