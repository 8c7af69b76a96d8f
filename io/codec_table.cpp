#include "io/codec_table.h"

#include <mutex>
namespace tessaly {

namespace {
// Set at start by RegisterCodecs() (tests may swap tables between cases); loads on several
// threads read it, so it is guarded.
std::mutex gMutex;
std::span<const TIECodecEntry> gCodecTable;
}  // namespace

void IESetCodecTable(std::span<const TIECodecEntry> Table) {
    std::lock_guard Lock(gMutex);
    gCodecTable = Table;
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
