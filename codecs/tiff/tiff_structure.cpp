#include "codecs/tiff/tiff_structure.h"

#include <vector>

namespace tessaly::tiff {

// Bytes of one value. The editor also sizes the types 14 and 15 (one byte each), which the
// shared table leaves unknown; an entry of unknown size keeps its value field as stored.
int ValueSize(uint16_t Type) {
    if (Type == 14 || Type == 15) return 1;
    return TypeSize(Type);
}

bool IsIntegerType(uint16_t Type) {
    switch (Type) {
        case kTypeByte:
        case kTypeShort:
        case kTypeLong:
        case kTypeIFD:
        case kTypeLong8:
        case kTypeIFD8:
            return true;
        default:
            return false;
    }
}

bool IsDirectoryTag(uint16_t Code) {
    return Code == kTagExifIFD || Code == kTagGPSIFD || Code == kTagInteropIFD ||
           Code == kTagSubIFDs;
}

uint64_t GetUnsigned(const uint8_t* P, int Size, bool BigEndian) {
    uint64_t V = 0;
    for (int i = 0; i < Size; ++i) V |= uint64_t(P[BigEndian ? Size - 1 - i : i]) << (8 * i);
    return V;
}

// All values of an integer-typed tag (empty for other types).
std::vector<uint64_t> IntegerValues(const TIETIFFTag& T, bool BigEndian) {
    std::vector<uint64_t> Out;
    const int Size = ValueSize(T.Type);
    if (!IsIntegerType(T.Type) || T.Data.size() < T.Count * uint64_t(Size)) return Out;
    Out.reserve(size_t(T.Count));
    for (uint64_t i = 0; i < T.Count; ++i)
        Out.push_back(GetUnsigned(T.Data.data() + i * uint64_t(Size), Size, BigEndian));
    return Out;
}

TIETIFFTag* FindIn(TIETIFFDirectory& D, uint16_t Code) {
    for (TIETIFFTag& T : D.Tags)
        if (T.Code == Code) return &T;
    return nullptr;
}
const TIETIFFTag* FindIn(const TIETIFFDirectory& D, uint16_t Code) {
    for (const TIETIFFTag& T : D.Tags)
        if (T.Code == Code) return &T;
    return nullptr;
}

void RemoveFrom(TIETIFFDirectory& D, uint16_t Code) {
    std::erase_if(D.Tags, [Code](const TIETIFFTag& T) { return T.Code == Code; });
}

}  // namespace tessaly::tiff
