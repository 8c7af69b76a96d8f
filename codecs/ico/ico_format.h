// The icon file's header and directory, shared by the reader and the writer.
#pragma once

#include <cstdint>
#include <vector>

#include "io/byte_reader.h"
#include "io/progress.h"

namespace tessaly::ico {

constexpr int64_t kHeaderSize = 6;       // reserved, type, count
constexpr int64_t kDirEntrySize = 16;    // one directory entry
constexpr int64_t kInfoHeaderSize = 40;  // the bitmap's info header
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct TIconDirEntry {
    uint8_t Width = 0;  // 0 means 256
    uint8_t Height = 0;
    uint8_t Colours = 0;
    uint8_t Reserved = 0;
    uint16_t Planes = 0;    // cursors: hot spot x
    uint16_t BitCount = 0;  // cursors: hot spot y
    uint32_t Size = 0;
    uint32_t Offset = 0;
};

struct TIconDirectory {
    uint16_t Reserved = 0;
    uint16_t Type = 0;  // 1 icon, 2 cursor
    std::vector<TIconDirEntry> Entries;
};

// Reads the header and the whole directory (every entry, however many). Fails through
// IEFail on a header or directory cut short and on a directory without entries.
bool ReadIconDirectory(TIEByteReader& R, TIconDirectory& Dir, TProgressRec& Progress);

}  // namespace tessaly::ico
