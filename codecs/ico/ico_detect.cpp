/*
 * Content tests for icons and cursors. They reuse the reader's own directory parse on a probed
 * stream and then check each entry's reserved byte, size and offset. The two tests differ only in
 * the type word they accept: 1 for icons, 2 for cursors.
 */
#include "codecs/ico/ico_detect.h"

#include "codecs/ico/ico_format.h"
#include "io/byte_reader.h"

namespace tessaly {

namespace {

// The reader's own directory parse, then the entries' sanity.
bool IsIconDirectory(TIEByteReader& R, uint16_t Kind) {
    bool aborting = false;
    // A local progress record takes the parse's failures, so probing never marks the caller's
    // progress as aborting.
    TProgressRec progress(aborting);
    ico::TIconDirectory dir;
    if (!ico::ReadIconDirectory(R, dir, progress) || dir.Reserved != 0 || dir.Type != Kind)
        return false;
    for (size_t i = 0; i < dir.Entries.size(); ++i) {
        const ico::TIconDirEntry& e = dir.Entries[i];
        // Entry i ends at 6 + 16(i+1); for example, entry 0 ends at 22, so its data may not start
        // before byte 22.
        const int64_t entryEnd = ico::kHeaderSize + ico::kDirEntrySize * int64_t(i + 1);
        if (e.Reserved != 0 || e.Size == 0 || int64_t(e.Offset) < entryEnd) return false;
    }
    return true;
}

}  // namespace

bool IsICO(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) { return IsIconDirectory(R, 1); });
}

bool IsCUR(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) { return IsIconDirectory(R, 2); });
}

}  // namespace tessaly
