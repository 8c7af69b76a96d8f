#include "io/codec_table.h"

namespace tessaly {

namespace {
// Set once at start by RegisterCodecs() (tests may swap tables between cases).
std::span<const TIECodecEntry> gCodecTable;
}  // namespace

void IESetCodecTable(std::span<const TIECodecEntry> Table) { gCodecTable = Table; }

std::span<const TIECodecEntry> IECodecTable() { return gCodecTable; }

const TIECodecEntry* IEFindCodec(int FileType) {
    for (const TIECodecEntry& E : gCodecTable)
        if (E.FileType == FileType) return &E;
    return nullptr;
}

}  // namespace tessaly
