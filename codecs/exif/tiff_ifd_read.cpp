/*
 * Reads TIFF structures from a stream: the file header, one directory's entries, typed values of
 * those entries, and the chain of directory offsets. ReadIFD must run first, because it stores the
 * stream pointer and the raw 12- or 20-byte entries. The value readers then find an entry with
 * FindTAG and fetch its bytes with ValueBytes, either from the entry's own Value field or from the
 * stream at the stored offset. They decode those bytes with NumberAt or the Get helpers, in the
 * byte order held in LittleEndian. Each read is bounds-checked first, so a damaged file gives
 * defaults or empty results instead of reads past the stream.
 */
#include "codecs/exif/tiff_ifd_read.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaly {

using namespace tiff;

namespace {

// Decodes a 16-bit word in the given order; bytes 0x01 0x02 give 0x0201 little-endian and 0x0102
// big-endian.
uint16_t Get16(const uint8_t* P, bool LE) {
    return LE ? uint16_t(P[0] | P[1] << 8) : uint16_t(P[0] << 8 | P[1]);
}
// Each byte is widened to uint32_t before shifting, so a top byte of 0x80 or more is not shifted
// through a signed int.
uint32_t Get32(const uint8_t* P, bool LE) {
    return LE ? uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24
              : uint32_t(P[3]) | uint32_t(P[2]) << 8 | uint32_t(P[1]) << 16 | uint32_t(P[0]) << 24;
}
// Two 32-bit halves: in little-endian order the first half is the low one, in big-endian order the
// high one.
uint64_t Get64(const uint8_t* P, bool LE) {
    const uint64_t A = Get32(P, LE), B = Get32(P + 4, LE);
    return LE ? A | B << 32 : B | A << 32;
}

// Encodes a code point as 1 to 4 UTF-8 bytes chosen by its range; U+00E9 takes the two-byte path
// and gives 0xC3 0xA9.
void AppendUTF8(std::string& Out, uint32_t C) {
    if (C < 0x80) {
        Out += char(C);
    } else if (C < 0x800) {
        Out += char(0xC0 | C >> 6);
        Out += char(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
        Out += char(0xE0 | C >> 12);
        Out += char(0x80 | (C >> 6 & 0x3F));
        Out += char(0x80 | (C & 0x3F));
    } else {
        Out += char(0xF0 | C >> 18);
        Out += char(0x80 | (C >> 12 & 0x3F));
        Out += char(0x80 | (C >> 6 & 0x3F));
        Out += char(0x80 | (C & 0x3F));
    }
}

}  // namespace

bool ParseTIFFHeader(TIEByteReader& R, TTIFFHeader& Header, std::string& Why) {
    uint8_t Mark[2] = {};
    if (!R.Read(Mark, 2)) return Why = "file shorter than a header", false;
    if (Mark[0] == 'I' && Mark[1] == 'I')
        Header.LittleEndian = true;
    else if (Mark[0] == 'M' && Mark[1] == 'M')
        Header.LittleEndian = false;
    else
        return Why = "no byte-order mark", false;
    const bool LE = Header.LittleEndian;
    // The version word is read in the byte order the mark just chose.
    const uint16_t Version = R.U16(LE);
    Header.Version = Version;
    if (Version == kBigTIFFVersion) {
        // A BigTIFF header carries an offset-size word and a reserved zero word before its 64-bit
        // first offset.
        const uint16_t OffsetSize = R.U16(LE), Zero = R.U16(LE);
        if (OffsetSize != 8 || Zero != 0)
            return Why = "BigTIFF header with offset size " + std::to_string(OffsetSize), false;
        Header.BigTIFF = true;
        Header.FirstIFD = R.U64(LE);
    } else {
        Header.BigTIFF = false;
        Header.FirstIFD = R.U32(LE);
    }
    // The fixed-size reads above are not checked one by one; R.Ok() is tested once after them.
    if (!R.Ok()) return Why = "file shorter than a header", false;
    // An offset below 8 would point into the header's own bytes.
    if (Header.FirstIFD < 8 || Header.FirstIFD >= uint64_t(R.Size()))
        return Why = "first directory offset " + std::to_string(Header.FirstIFD) +
                     " outside the file's " + std::to_string(R.Size()) + " bytes",
               false;
    return true;
}

bool TIETIFFIFDReader::ReadIFD(TIEStream& Stream, uint64_t Offset, uint64_t* NextOffset,
                               int64_t MaxEntries) {
    // State is reset before anything can fail, so a failed read leaves no entries from an earlier
    // directory and NextOffset at 0.
    fStream = &Stream;
    Entries.clear();
    EntriesCutOff = 0;
    if (NextOffset) *NextOffset = 0;
    TIEByteReader R(Stream, StreamBase);
    if (Offset > uint64_t(R.Size()) || !R.Seek(int64_t(Offset))) return false;
    const bool LE = LittleEndian;
    // The entry count is 16 bits in a classic file and 64 bits in BigTIFF.
    const uint64_t Count = IsBigTIFF ? R.U64(LE) : R.U16(LE);
    if (!R.Ok()) return false;
    const int64_t EntrySize = IsBigTIFF ? 20 : 12;
    // A negative MaxEntries is clamped to 0. Example: Count 100 in a classic file with 600 bytes
    // left gives Taken 100, Fit 50 and EntriesCutOff 50.
    const int64_t Taken =
        int64_t(std::min<uint64_t>(Count, uint64_t(std::max<int64_t>(MaxEntries, 0))));
    // Entries beyond the end of the stream: keep those that are there.
    const int64_t Fit = std::min<int64_t>(Taken, R.Remaining() / EntrySize);
    EntriesCutOff = uint64_t(Taken - Fit);
    std::vector<uint8_t> Raw(size_t(Fit * EntrySize));
    if (!R.Read(Raw.data(), int64_t(Raw.size()))) return false;
    Entries.reserve(size_t(Fit));
    for (int64_t i = 0; i < Fit; ++i) {
        const uint8_t* E = Raw.data() + i * EntrySize;
        TTIFFEntry En;
        En.Tag = Get16(E, LE);
        En.Type = Get16(E + 2, LE);
        En.Count = IsBigTIFF ? Get64(E + 4, LE) : Get32(E + 4, LE);
        std::memcpy(En.Value, E + (IsBigTIFF ? 12 : 8), IsBigTIFF ? 8 : 4);
        Entries.push_back(En);
    }
    // The next link follows the last entry, so it is read only when all Count entries were taken;
    // when MaxEntries or the stream's end drops any entry, NextOffset stays 0.
    if (Fit == int64_t(Count) && NextOffset) {
        if (Count > uint64_t(Taken)) R.Skip(int64_t(Count - uint64_t(Taken)) * EntrySize);
        const uint64_t Next = IsBigTIFF ? R.U64(LE) : R.U32(LE);
        if (R.Ok()) *NextOffset = Next;
    }
    // An empty directory counts as read; a non-empty one whose entries all lie past the end does
    // not.
    return Fit > 0 || Count == 0;
}

// Linear search that returns the first entry with the tag, so later duplicates are never seen by
// the readers.
const TTIFFEntry* TIETIFFIFDReader::FindTAG(uint16_t Tag) const {
    for (const TTIFFEntry& E : Entries)
        if (E.Tag == Tag) return &E;
    return nullptr;
}

uint16_t TIETIFFIFDReader::GetDataType(uint16_t Tag) const {
    const TTIFFEntry* E = FindTAG(Tag);
    return E ? E->Type : 0;
}

uint64_t TIETIFFIFDReader::GetDataNum(uint16_t Tag) const {
    const TTIFFEntry* E = FindTAG(Tag);
    return E ? E->Count : 0;
}

uint64_t TIETIFFIFDReader::GetDataLengthInBytes(uint16_t Tag) const {
    const TTIFFEntry* E = FindTAG(Tag);
    if (!E) return 0;
    // The count is clamped to INT64_MAX before multiplying by the type size; an unknown type (size
    // 0) and a product that IESafeMul does not deliver both give 0.
    const auto Len = IESafeMul(int64_t(std::min<uint64_t>(E->Count, INT64_MAX)), TypeSize(E->Type));
    return Len ? uint64_t(*Len) : 0;
}

uint64_t TIETIFFIFDReader::OffsetOf(const TTIFFEntry& Entry) const {
    // The value field read as an offset: all 8 bytes in BigTIFF, the first 4 in a classic file.
    return IsBigTIFF ? Get64(Entry.Value, LittleEndian) : Get32(Entry.Value, LittleEndian);
}

int64_t TIETIFFIFDReader::GetDataPos(uint16_t Tag) const {
    const TTIFFEntry* E = FindTAG(Tag);
    if (!E) return -1;
    const uint64_t Len = GetDataLengthInBytes(Tag);
    // Values that fit in the value field have no position of their own. Example: 3 SHORTs are 6
    // bytes, which is more than 4 in a classic file, so their offset plus StreamBase is returned.
    if (Len <= uint64_t(IsBigTIFF ? 8 : 4)) return -1;
    const uint64_t Off = OffsetOf(*E);
    // Rejects offsets whose sum with StreamBase would overflow int64_t.
    if (Off > uint64_t(INT64_MAX - StreamBase)) return -1;
    return StreamBase + int64_t(Off);
}

bool TIETIFFIFDReader::ValueBytes(const TTIFFEntry& Entry, uint64_t First, uint64_t Count,
                                  std::vector<uint8_t>& Out) const {
    Out.clear();
    const int Size = TypeSize(Entry.Type);
    // The test is written as Count > Entry.Count - First so that First + Count cannot wrap.
    if (Size == 0 || First > Entry.Count || Count > Entry.Count - First) return false;
    // Capping the count at 2^56 keeps Count times a size of at most 8 well below 2^64.
    if (Entry.Count > (uint64_t(1) << 56)) return false;
    const uint64_t Total = Entry.Count * uint64_t(Size);
    const uint64_t Inline = IsBigTIFF ? 8 : 4;
    const uint64_t Start = First * uint64_t(Size), Length = Count * uint64_t(Size);
    // Whether values are inline depends on the size of all of them, not on the requested slice.
    // Example: 2 SHORTs in a classic file are 4 bytes, so value 1 comes from bytes 2 and 3 of
    // Value.
    if (Total <= Inline) {
        Out.assign(Entry.Value + Start, Entry.Value + Start + Length);
        return true;
    }
    // Without an earlier ReadIFD there is no stream to read out-of-line values from.
    if (!fStream) return false;
    TIEByteReader R(*fStream, StreamBase);
    const uint64_t Off = OffsetOf(Entry);
    // The end check subtracts from the size so that Off + Start + Length cannot wrap.
    if (Off > uint64_t(R.Size()) || Start + Length > uint64_t(R.Size()) - Off) return false;
    if (!R.Seek(int64_t(Off + Start))) return false;
    Out.resize(size_t(Length));
    return R.Read(Out.data(), int64_t(Length));
}

// B points at one stored value. Integers are widened, and rationals are divided (72/1 gives 72.0).
// A zero denominator or a non-finite float falls through to Valid = false.
double TIETIFFIFDReader::NumberAt(const uint8_t* B, uint16_t Type, bool& Valid) const {
    const bool LE = LittleEndian;
    Valid = true;
    switch (Type) {
        case kTypeByte:
        case kTypeUndefined:
        case kTypeASCII:
            return B[0];
        case kTypeSByte:
            return int8_t(B[0]);
        case kTypeShort:
            return Get16(B, LE);
        case kTypeSShort:
            return int16_t(Get16(B, LE));
        case kTypeLong:
        case kTypeIFD:
            return Get32(B, LE);
        case kTypeSLong:
            return int32_t(Get32(B, LE));
        case kTypeLong8:
        case kTypeIFD8:
            return double(Get64(B, LE));
        case kTypeSLong8:
            return double(int64_t(Get64(B, LE)));
        case kTypeRational: {
            const uint32_t Den = Get32(B + 4, LE);
            if (Den == 0) break;
            return double(Get32(B, LE)) / Den;
        }
        case kTypeSRational: {
            const int32_t Den = int32_t(Get32(B + 4, LE));
            if (Den == 0) break;
            return double(int32_t(Get32(B, LE))) / Den;
        }
        case kTypeFloat: {
            const uint32_t Bits = Get32(B, LE);
            float F;
            std::memcpy(&F, &Bits, 4);
            if (!std::isfinite(F)) break;
            return F;
        }
        case kTypeDouble: {
            const uint64_t Bits = Get64(B, LE);
            double D;
            std::memcpy(&D, &Bits, 8);
            if (!std::isfinite(D)) break;
            return D;
        }
        default:
            break;
    }
    Valid = false;
    return 0;
}

double TIETIFFIFDReader::ReadRational(uint16_t Tag, uint64_t Index, double Default) const {
    const TTIFFEntry* E = FindTAG(Tag);
    if (!E) return Default;
    std::vector<uint8_t> B;
    // Only the single value at Index is fetched, so a bad index or an unreadable offset yields
    // Default.
    if (!ValueBytes(*E, Index, 1, B)) return Default;
    bool Valid = false;
    const double V = NumberAt(B.data(), E->Type, Valid);
    return Valid ? V : Default;
}

int64_t TIETIFFIFDReader::ReadInteger(uint16_t Tag, uint64_t Index, int64_t Default) const {
    const TTIFFEntry* E = FindTAG(Tag);
    if (!E) return Default;
    const uint16_t T = E->Type;
    std::vector<uint8_t> B;
    if (!ValueBytes(*E, Index, 1, B)) return Default;
    const bool LE = LittleEndian;
    // 64-bit types skip the double path, whose 53-bit mantissa would lose the low bits of values
    // above 2^53; an unsigned LONG8 above INT64_MAX is clamped.
    switch (T) {
        case kTypeLong8:
        case kTypeIFD8:
            return int64_t(std::min<uint64_t>(Get64(B.data(), LE), INT64_MAX));
        case kTypeSLong8:
            return int64_t(Get64(B.data(), LE));
        default: {
            bool Valid = false;
            const double V = NumberAt(B.data(), T, Valid);
            // The 9e18 bound keeps the conversion below INT64_MAX (about 9.22e18). Conversion
            // truncates toward zero, so 7/2 gives 3 and -7/2 gives -3.
            if (!Valid || std::fabs(V) > 9.0e18) return Default;
            return int64_t(V);
        }
    }
}

std::vector<int64_t> TIETIFFIFDReader::ReadArrayIntegers(uint16_t Tag, uint64_t MaxCount) const {
    std::vector<int64_t> Out;
    const TTIFFEntry* E = FindTAG(Tag);
    if (!E) return Out;
    // The count is clipped to MaxCount before the bytes are fetched, so only that many values are
    // read.
    const uint64_t Count = std::min(E->Count, MaxCount);
    std::vector<uint8_t> B;
    if (!ValueBytes(*E, 0, Count, B)) return Out;
    const int Size = TypeSize(E->Type);
    Out.resize(size_t(Count));
    const bool LE = LittleEndian;
    for (uint64_t i = 0; i < Count; ++i) {
        const uint8_t* P = B.data() + i * uint64_t(Size);
        switch (E->Type) {
            case kTypeShort:
                Out[i] = Get16(P, LE);
                break;
            case kTypeLong:
            case kTypeIFD:
                Out[i] = Get32(P, LE);
                break;
            case kTypeLong8:
            case kTypeIFD8:
                Out[i] = int64_t(std::min<uint64_t>(Get64(P, LE), INT64_MAX));
                break;
            // Other types go through NumberAt; an invalid or out-of-range value becomes 0 in its
            // slot and does not fail the whole array.
            default: {
                bool Valid = false;
                const double V = NumberAt(P, E->Type, Valid);
                Out[i] = Valid && std::fabs(V) < 9.0e18 ? int64_t(V) : 0;
            }
        }
    }
    return Out;
}

std::vector<uint8_t> TIETIFFIFDReader::ReadRawData(uint16_t Tag, uint64_t MaxBytes) const {
    std::vector<uint8_t> Out;
    const TTIFFEntry* E = FindTAG(Tag);
    if (!E || TypeSize(E->Type) == 0) return Out;
    // MaxBytes is turned into whole values: MaxBytes 10 on a RATIONAL (8 bytes each) reads 1
    // value, 8 bytes.
    const uint64_t Count = std::min(E->Count, MaxBytes / uint64_t(TypeSize(E->Type)));
    ValueBytes(*E, 0, Count, Out);
    return Out;
}

std::string TIETIFFIFDReader::ReadString(uint16_t Tag) const {
    // Limited to 1 MiB of values; text with no 0 byte keeps all of them.
    const std::vector<uint8_t> B = ReadRawData(Tag, 1 << 20);
    const auto End = std::find(B.begin(), B.end(), uint8_t(0));
    return std::string(B.begin(), End);
}

std::string TIETIFFIFDReader::ReadWideString(uint16_t Tag) const {
    // Byte pairs are read as UTF-16 little-endian whatever LittleEndian says, and an odd last byte
    // is ignored.
    const std::vector<uint8_t> B = ReadRawData(Tag, 1 << 20);
    std::string Out;
    for (size_t i = 0; i + 1 < B.size(); i += 2) {
        uint32_t C = uint32_t(B[i] | B[i + 1] << 8);
        if (C == 0) break;
        // A high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = U+1F600. An unpaired surrogate is encoded as it stands.
        if (C >= 0xD800 && C < 0xDC00 && i + 3 < B.size()) {
            const uint32_t Low = uint32_t(B[i + 2] | B[i + 3] << 8);
            if (Low >= 0xDC00 && Low < 0xE000) {
                C = 0x10000 + ((C - 0xD800) << 10) + (Low - 0xDC00);
                i += 2;
            }
        }
        AppendUTF8(Out, C);
    }
    return Out;
}

std::vector<uint64_t> WalkIFDChain(TIEStream& Stream, bool LittleEndian, bool BigTIFF,
                                   int64_t StreamBase, uint64_t First, int64_t MaxCount) {
    std::vector<uint64_t> Chain;
    // Visited stops the walk at any repeated offset, so a link back to an earlier directory ends
    // the chain.
    std::set<uint64_t> Visited;
    TIEByteReader R(Stream, StreamBase);
    uint64_t Offset = First;
    while (int64_t(Chain.size()) < MaxCount) {
        if (Offset < 8 || Offset >= uint64_t(R.Size()) || !Visited.insert(Offset).second) break;
        if (!R.Seek(int64_t(Offset))) break;
        const uint64_t Count = BigTIFF ? R.U64(LittleEndian) : R.U16(LittleEndian);
        // A count of 0 ends the walk before its offset is listed.
        if (!R.Ok() || Count == 0) break;
        Chain.push_back(Offset);
        const uint64_t EntrySize = BigTIFF ? 20 : 12;
        // The check divides rather than multiplies, so Count * EntrySize cannot overflow. A
        // directory whose entries run past the stream is still listed, but its link cannot be
        // read, so the walk stops there.
        if (Count > uint64_t(R.Remaining()) / EntrySize) break;
        R.Skip(int64_t(Count * EntrySize));
        const uint64_t Next = BigTIFF ? R.U64(LittleEndian) : R.U32(LittleEndian);
        if (!R.Ok()) break;
        Offset = Next;
    }
    return Chain;
}

}  // namespace tessaly
