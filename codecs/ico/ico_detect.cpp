#include "codecs/ico/ico_detect.h"

#include "io/byte_reader.h"

namespace tessaly {

namespace {

bool IsIconDirectory(TIEByteReader& R, uint16_t Kind) {
    const uint16_t Reserved = R.U16LE(), Type = R.U16LE(), Count = R.U16LE();
    if (!R.Ok() || Reserved != 0 || Type != Kind || Count == 0) return false;
    for (int i = 0; i < Count; ++i) {
        R.Skip(3);  // width, height, colour count
        const uint8_t EntryReserved = R.U8();
        R.Skip(4);  // planes, bit count
        const uint32_t DataSize = R.U32LE(), DataOffset = R.U32LE();
        if (!R.Ok() || EntryReserved != 0 || DataSize == 0) return false;
        if (R.Position() > int64_t(DataOffset)) return false;  // data inside the directory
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
