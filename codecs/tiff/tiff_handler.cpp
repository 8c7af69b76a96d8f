#include "codecs/tiff/tiff_handler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "codecs/exif/tiff_ifd_read.h"
#include "codecs/tiff/tiff_write.h"
#include "io/byte_reader.h"
#include "io/picture_io.h"

namespace tessaly {

using namespace tiff;

namespace {

// Version word of the HD Photo container ("II", 0xBC, 0x01).
constexpr uint16_t kHDPhotoVersion = 444;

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

// The offset tags of the data-block pairs and their byte-count tags.
struct TBlockPair {
    uint16_t OffsetTag, CountTag;
    bool HDPhotoOnly;
};
constexpr TBlockPair kBlockPairs[] = {
    {kTagStripOffsets, kTagStripByteCounts, false},
    {kTagTileOffsets, kTagTileByteCounts, false},
    {kTagJPEGInterchangeFormat, kTagJPEGInterchangeFormatLength, false},
    {48320, 48321, true},  // HD Photo image data
    {48322, 48323, true},  // HD Photo alpha data
};

bool IsDirectoryTag(uint16_t Code) {
    return Code == kTagExifIFD || Code == kTagGPSIFD || Code == kTagInteropIFD ||
           Code == kTagSubIFDs;
}

uint64_t GetUnsigned(const uint8_t* P, int Size, bool BigEndian) {
    uint64_t V = 0;
    for (int i = 0; i < Size; ++i) V |= uint64_t(P[BigEndian ? Size - 1 - i : i]) << (8 * i);
    return V;
}

void PutUnsigned(uint8_t* P, int Size, uint64_t V, bool BigEndian) {
    for (int i = 0; i < Size; ++i) P[BigEndian ? Size - 1 - i : i] = uint8_t(V >> (8 * i));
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

// The offset tags of old-style JPEG data, whose values may point into any block of the page.
bool IsAnchorTag(uint16_t Code) {
    return Code == kTagJPEGInterchangeFormat || Code == kTagJPEGQTables ||
           Code == kTagJPEGDCTables || Code == kTagJPEGACTables;
}

// Removes tag Index from D. Blocks of it that other tags still point into (an old-style JPEG
// stream inside the strip, say) are handed to the first tag that points into each, so that
// removing a tag never leaves another's offset without its data.
void RemoveTag(TIETIFFDirectory& D, size_t Index) {
    TIETIFFTag Gone = std::move(D.Tags[Index]);
    D.Tags.erase(D.Tags.begin() + int64_t(Index));
    // Old block index -> (new owner's code, index among the owner's blocks).
    std::map<uint32_t, std::pair<uint16_t, uint32_t>> Moved;
    for (TIETIFFTag& T : D.Tags) {
        if (!T.IsAnchored) continue;
        for (TIETIFFTag::TAnchor& A : T.Anchors) {
            if (A.BlockTag != Gone.Code || A.Block >= Gone.Blocks.size()) continue;
            auto It = Moved.find(A.Block);
            if (It == Moved.end()) {
                T.Blocks.push_back(std::move(Gone.Blocks[A.Block]));
                It = Moved.emplace(A.Block, std::pair{T.Code, uint32_t(T.Blocks.size() - 1)}).first;
            }
            A.BlockTag = It->second.first;
            A.Block = It->second.second;
        }
    }
}

// Removes every tag of Code from D (see RemoveTag).
void RemoveTags(TIETIFFDirectory& D, uint16_t Code) {
    for (size_t i = D.Tags.size(); i-- > 0;)
        if (D.Tags[i].Code == Code) RemoveTag(D, i);
}

// T, a tag of directory From, with copies of the blocks of other tags it points into, so that
// it can stand in another directory. False when a block it points into is missing.
bool MakeSelfContained(const TIETIFFDirectory& From, TIETIFFTag& T) {
    if (!T.IsAnchored) return true;
    std::map<std::pair<uint16_t, uint32_t>, uint32_t> Copied;
    for (TIETIFFTag::TAnchor& A : T.Anchors) {
        if (A.BlockTag == T.Code) continue;
        auto It = Copied.find({A.BlockTag, A.Block});
        if (It == Copied.end()) {
            const TIETIFFTag* Owner = FindIn(From, A.BlockTag);
            if (!Owner || A.Block >= Owner->Blocks.size()) return false;
            T.Blocks.push_back(Owner->Blocks[A.Block]);
            It =
                Copied.emplace(std::pair{A.BlockTag, A.Block}, uint32_t(T.Blocks.size() - 1)).first;
        }
        A.BlockTag = T.Code;
        A.Block = It->second;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Reading

// Where a data block was in the file that was read.
struct TBlockOrigin {
    uint16_t Tag;
    uint32_t Block;
    uint64_t Offset, Length;
};

class TStructureReader {
  public:
    TStructureReader(TIEStream& Stream, int64_t Base, bool BigEndian, bool BigTIFF,
                     uint16_t Version)
        : fStream(Stream),
          fBytes(Stream, Base),
          fBase(Base),
          fBigEndian(BigEndian),
          fBigTIFF(BigTIFF),
          fVersion(Version) {
        const int64_t Size = fBytes.Size();
        // Every byte of a sound file is referred to once; a file whose entries refer to the
        // same bytes over and over (a cheap way to ask for gigabytes) is refused past this.
        fBudget = Size > (INT64_MAX >> 3) ? INT64_MAX : Size * 4 + (int64_t(1) << 20);
    }

    // Reads the directory at Offset. Ancestors holds the directories above it (a pointer
    // back to one of them is dropped); Depth counts the nesting.
    bool ReadDirectory(uint64_t Offset, TIETIFFDirectory& Out, uint64_t* Next,
                       std::vector<uint64_t>& Ancestors, int Depth) {
        TIETIFFIFDReader Reader;
        Reader.LittleEndian = !fBigEndian;
        Reader.IsBigTIFF = fBigTIFF;
        Reader.StreamBase = fBase;
        if (!Reader.ReadIFD(fStream, Offset, Next)) return false;
        // The entries count against the budget too: overlapping directories cost no file
        // space but memory for every entry.
        if (!Take(12 * std::max<uint64_t>(1, Reader.Entries.size()))) return false;
        Ancestors.push_back(Offset);
        Out.Tags.reserve(Reader.Entries.size());
        for (const TTIFFEntry& E : Reader.Entries) {
            TIETIFFTag T;
            if (!ReadTag(Reader, E, T)) {
                if (Failed()) return false;
                continue;
            }
            if (IsDirectoryTag(T.Code) && !ReadChildren(T, Ancestors, Depth)) {
                if (Failed()) return false;
                continue;
            }
            Out.Tags.push_back(std::move(T));
        }
        Ancestors.pop_back();
        std::vector<TBlockOrigin> Origins;
        if (!ReadBlocks(Out, Origins) || !AnchorOldJPEG(Out, Origins)) return false;
        std::stable_sort(Out.Tags.begin(), Out.Tags.end(),
                         [](const TIETIFFTag& A, const TIETIFFTag& B) { return A.Code < B.Code; });
        return true;
    }

    bool Failed() const { return !fError.empty(); }
    const std::string& Error() const { return fError; }
    int64_t Size() const { return fBytes.Size(); }

  private:
    int InlineBytes() const { return fBigTIFF ? 8 : 4; }

    bool Take(uint64_t Bytes) {
        if (Bytes > uint64_t(fBudget)) {
            fError = "the file's entries refer to more than " + std::to_string(Size() * 4) +
                     " bytes of its " + std::to_string(Size());
            return false;
        }
        fBudget -= int64_t(Bytes);
        return true;
    }

    // Reads Length bytes at Offset (relative to the base) into Out; false when they are not
    // all in the stream.
    bool ReadAt(uint64_t Offset, uint64_t Length, std::vector<uint8_t>& Out) {
        const uint64_t Size = uint64_t(fBytes.Size());
        if (Offset > Size || Length > Size - Offset) return false;
        if (!Take(Length)) return false;
        Out.resize(size_t(Length));
        fBytes = TIEByteReader(fStream, fBase);
        return fBytes.Seek(int64_t(Offset)) && fBytes.Read(Out.data(), int64_t(Length));
    }

    bool ReadTag(const TIETIFFIFDReader& Reader, const TTIFFEntry& E, TIETIFFTag& T) {
        T.Code = E.Tag;
        T.Type = E.Type;
        T.Count = E.Count;
        const int Size = ValueSize(E.Type);
        const int Inline = InlineBytes();
        if (Size == 0) {
            T.Data.assign(E.Value, E.Value + Inline);
            return true;
        }
        // Count x size in 64 bits: a count above 2^56 cannot be in any stream.
        if (E.Count > (uint64_t(1) << 56)) return false;
        const uint64_t Bytes = E.Count * uint64_t(Size);
        if (Bytes <= uint64_t(Inline)) {
            T.Data.assign(E.Value, E.Value + Bytes);
            return true;
        }
        return ReadAt(Reader.OffsetOf(E), Bytes, T.Data);
    }

    // Reads the directories a pointer tag refers to; false (the tag is dropped) when none
    // can be read.
    bool ReadChildren(TIETIFFTag& T, std::vector<uint64_t>& Ancestors, int Depth) {
        const std::vector<uint64_t> Offsets = IntegerValues(T, fBigEndian);
        if (Offsets.empty() || Depth >= kMaxDepth) return false;
        for (uint64_t Offset : Offsets) {
            if (Offset < 8 ||
                std::find(Ancestors.begin(), Ancestors.end(), Offset) != Ancestors.end())
                continue;
            TIETIFFDirectory Child;
            // The EXIF, GPS and interoperability directories have no successors; child
            // images may be chained.
            const bool Chain = T.Code == kTagSubIFDs;
            uint64_t Next = 0;
            if (!ReadDirectory(Offset, Child, Chain ? &Next : nullptr, Ancestors, Depth + 1)) {
                if (Failed()) return false;
                continue;
            }
            std::set<uint64_t> Seen{Offset};
            while (Chain && Next >= 8 && Next < uint64_t(Size()) &&
                   std::find(Ancestors.begin(), Ancestors.end(), Next) == Ancestors.end() &&
                   Seen.insert(Next).second && int64_t(Seen.size()) <= kMaxChained) {
                TIETIFFDirectory Following;
                const uint64_t At = Next;
                if (!ReadDirectory(At, Following, &Next, Ancestors, Depth + 1)) {
                    if (Failed()) return false;
                    break;
                }
                Child.Chained.push_back(std::move(Following));
            }
            T.Directories.push_back(std::move(Child));
        }
        if (T.Directories.empty()) return false;
        T.IsDirectory = true;
        T.Count = T.Directories.size();
        T.Data.clear();
        return true;
    }

    // Turns the offset tag of each data-block pair into the blocks it points to. Lists of
    // different lengths are clamped to the shorter one; a block reaching past the end of the
    // stream keeps the bytes that are there.
    bool ReadBlocks(TIETIFFDirectory& D, std::vector<TBlockOrigin>& Origins) {
        for (const TBlockPair& Pair : kBlockPairs) {
            if (Pair.HDPhotoOnly && fVersion != kHDPhotoVersion) continue;
            TIETIFFTag* Offsets = FindIn(D, Pair.OffsetTag);
            if (!Offsets || Offsets->IsDirectory) continue;
            const TIETIFFTag* Counts = FindIn(D, Pair.CountTag);
            // An interchange stream without its length is placed with the tables below.
            if (!Counts && Pair.OffsetTag == kTagJPEGInterchangeFormat) continue;
            const std::vector<uint64_t> Where = IntegerValues(*Offsets, fBigEndian);
            const std::vector<uint64_t> Length =
                Counts ? IntegerValues(*Counts, fBigEndian) : std::vector<uint64_t>{};
            if (Where.empty() && Offsets->Count > 0) continue;  // not an integer type
            const size_t N = std::min(Where.size(), Length.size());
            Offsets->Blocks.assign(N, {});
            const uint64_t Size = uint64_t(fBytes.Size());
            for (size_t i = 0; i < N; ++i) {
                if (Where[i] >= Size || Length[i] == 0) continue;
                const uint64_t Have = std::min(Length[i], Size - Where[i]);
                if (!ReadAt(Where[i], Have, Offsets->Blocks[i])) return false;
                Origins.push_back({Pair.OffsetTag, uint32_t(i), Where[i], Have});
            }
            Offsets->IsDataBlocks = true;
            Offsets->Type = fBigTIFF ? kTypeLong8 : kTypeLong;
            Offsets->Count = N;
            Offsets->Data.clear();
        }
        return true;
    }

    // Old-style JPEG pages point at their interchange stream and their tables, often inside
    // the strips or inside each other. Each such offset is tied to the block it points into;
    // a table outside every block is read on its own (64 bytes of a quantisation table, 16
    // code counts and their values of a Huffman table), and a stream without a length that
    // is outside every block runs to the end of the file. A value that cannot be placed
    // drops the tag.
    bool AnchorOldJPEG(TIETIFFDirectory& D, std::vector<TBlockOrigin>& Origins) {
        for (uint16_t Code :
             {kTagJPEGInterchangeFormat, kTagJPEGQTables, kTagJPEGDCTables, kTagJPEGACTables}) {
            TIETIFFTag* T = FindIn(D, Code);
            if (!T || T->IsDataBlocks || T->IsDirectory) continue;
            const std::vector<uint64_t> Where = IntegerValues(*T, fBigEndian);
            bool Placed = !Where.empty();
            std::vector<TIETIFFTag::TAnchor> Anchors;
            std::vector<std::vector<uint8_t>> Own;
            for (uint64_t At : Where) {
                const auto In = std::find_if(Origins.begin(), Origins.end(), [At](const auto& O) {
                    return At >= O.Offset && At - O.Offset < O.Length;
                });
                if (In != Origins.end()) {
                    Anchors.push_back({In->Tag, In->Block, At - In->Offset});
                    continue;
                }
                std::vector<uint8_t> Table;
                if (!ReadTable(Code, At, Table)) {
                    if (Failed()) return false;
                    Placed = false;
                    break;
                }
                Origins.push_back({Code, uint32_t(Own.size()), At, Table.size()});
                Anchors.push_back({Code, uint32_t(Own.size()), 0});
                Own.push_back(std::move(Table));
            }
            if (!Placed) {
                // The tables read for it go with it: no later offset may point into them.
                std::erase_if(Origins, [Code](const TBlockOrigin& O) { return O.Tag == Code; });
                RemoveFrom(D, Code);
                continue;
            }
            T->IsAnchored = true;
            T->Anchors = std::move(Anchors);
            T->Blocks = std::move(Own);
            T->Type = kTypeLong;
            T->Data.clear();
        }
        return true;
    }

    bool ReadTable(uint16_t Code, uint64_t At, std::vector<uint8_t>& Out) {
        const uint64_t Size = uint64_t(fBytes.Size());
        if (At < 8 || At >= Size) return false;
        uint64_t Length = 64;
        if (Code == kTagJPEGInterchangeFormat) {
            Length = Size - At;
        } else if (Code != kTagJPEGQTables) {
            std::vector<uint8_t> Counts;
            if (!ReadAt(At, 16, Counts)) return false;
            Length = 16;
            for (uint8_t C : Counts) Length += C;
        }
        return ReadAt(At, Length, Out);
    }

    static constexpr int kMaxDepth = 8;
    static constexpr int64_t kMaxChained = 65536;

    TIEStream& fStream;
    TIEByteReader fBytes;
    int64_t fBase;
    bool fBigEndian, fBigTIFF;
    uint16_t fVersion;
    int64_t fBudget = 0;
    std::string fError;
};

// ---------------------------------------------------------------------------------------
// Writing

class TStructureWriter {
  public:
    TStructureWriter(bool BigEndian, bool BigTIFF) : fBigEndian(BigEndian), fBigTIFF(BigTIFF) {}

    std::vector<uint8_t>& Out() { return fOut; }

    void Put(uint64_t At, int Size, uint64_t V) {
        PutUnsigned(fOut.data() + At, Size, V, fBigEndian);
    }
    uint64_t Append(std::span<const uint8_t> Bytes) {
        const uint64_t At = fOut.size();
        fOut.insert(fOut.end(), Bytes.begin(), Bytes.end());
        return At;
    }
    void AlignWord() {
        if (fOut.size() & 1) fOut.push_back(0);
    }

    // Writes a directory (entries, a 0 link, then the data of its entries) at the next word
    // boundary; returns its position and the position of its link in LinkAt.
    uint64_t WriteDirectory(const TIETIFFDirectory& D, uint64_t& LinkAt) {
        std::vector<const TIETIFFTag*> Sorted;
        for (const TIETIFFTag& T : D.Tags) Sorted.push_back(&T);
        std::stable_sort(
            Sorted.begin(), Sorted.end(),
            [](const TIETIFFTag* A, const TIETIFFTag* B) { return A->Code < B->Code; });
        const TIETIFFTag* Jpeg = FindIn(D, kTagJPEGInterchangeFormat);
        const bool AddStrip =
            Jpeg && Jpeg->IsDataBlocks && !Jpeg->Blocks.empty() && !FindIn(D, kTagStripOffsets);

        const uint64_t Entries = Sorted.size() + (AddStrip ? 1 : 0);
        if (Entries > (fBigTIFF ? UINT32_MAX : 0xFFFF)) fTooLarge = true;
        const int CountBytes = fBigTIFF ? 8 : 2, EntryBytes = fBigTIFF ? 20 : 12;
        const int LinkBytes = fBigTIFF ? 8 : 4;
        AlignWord();
        const uint64_t At = fOut.size();
        fOut.resize(size_t(At + CountBytes + Entries * EntryBytes + LinkBytes), 0);
        Put(At, CountBytes, Entries);
        LinkAt = At + CountBytes + Entries * EntryBytes;

        // The data first, in entry order; the entries are filled in afterwards, since the
        // strip entry of a JPEG page comes before the data it points into.
        struct TField {
            uint16_t Code, Type;
            uint64_t Count;
            std::vector<uint8_t> Value;  // the value field
        };
        std::vector<TField> Fields;
        // The blocks first, so that offsets pointing into them can be placed.
        std::map<uint16_t, std::vector<uint64_t>> Positions;
        std::map<uint16_t, const TIETIFFTag*> Owners;
        for (const TIETIFFTag* T : Sorted) {
            if (!T->IsDataBlocks && !T->IsAnchored) continue;
            std::vector<uint64_t>& P = Positions[T->Code];
            Owners.emplace(T->Code, T);
            for (const std::vector<uint8_t>& B : T->Blocks) P.push_back(B.empty() ? 0 : Append(B));
        }
        // Where an offset into a block lands; an offset whose block is not written here
        // fails the write rather than point at unrelated bytes.
        auto PositionOf = [&](uint16_t Code, const TIETIFFTag::TAnchor& A) -> uint64_t {
            const auto It = Owners.find(A.BlockTag);
            if (It == Owners.end() || A.Block >= It->second->Blocks.size() ||
                A.Delta >= It->second->Blocks[A.Block].size()) {
                if (fError.empty())
                    fError = "tag " + std::to_string(Code) + " points into block " +
                             std::to_string(A.Block) + " of tag " + std::to_string(A.BlockTag) +
                             ", which the page does not hold";
                return 0;
            }
            return Positions[A.BlockTag][A.Block] + A.Delta;
        };
        uint64_t JpegStart = 0;
        for (const TIETIFFTag* T : Sorted) {
            TField F{T->Code, T->Type, T->Count, {}};
            if (T->IsDataBlocks) {
                const std::vector<uint64_t>& P = Positions[T->Code];
                if (T->Code == kTagJPEGInterchangeFormat && !T->Blocks.empty())
                    JpegStart = P[0] + StartOfScan(T->Blocks[0]);
                F.Type = OffsetType(P);
                F.Count = P.size();
                F.Value = Values(P, TypeSize(F.Type));
            } else if (T->IsAnchored) {
                std::vector<uint64_t> P;
                for (const TIETIFFTag::TAnchor& A : T->Anchors) P.push_back(PositionOf(T->Code, A));
                F.Type = OffsetType(P);
                F.Count = P.size();
                F.Value = Values(P, TypeSize(F.Type));
            } else if (T->IsDirectory) {
                std::vector<uint64_t> P;
                for (const TIETIFFDirectory& Child : T->Directories) {
                    uint64_t ChildLink = 0;
                    P.push_back(WriteDirectory(Child, ChildLink));
                    for (const TIETIFFDirectory& Following : Child.Chained) {
                        uint64_t NextLink = 0;
                        Put(ChildLink, fBigTIFF ? 8 : 4, WriteDirectory(Following, NextLink));
                        ChildLink = NextLink;
                    }
                }
                const uint64_t Largest = P.empty() ? 0 : *std::max_element(P.begin(), P.end());
                if (TypeSize(F.Type) != 4 && TypeSize(F.Type) != 8) F.Type = kTypeLong;
                if (!fBigTIFF && TypeSize(F.Type) == 8) F.Type = kTypeLong;
                if (Largest > UINT32_MAX && TypeSize(F.Type) == 4) F.Type = kTypeIFD8;
                F.Count = P.size();
                F.Value = Values(P, TypeSize(F.Type));
            } else {
                F.Value = T->Data;
                for (const TBlockPair& Pair : kBlockPairs) {
                    const TIETIFFTag* Owner =
                        Pair.CountTag == T->Code ? FindIn(D, Pair.OffsetTag) : nullptr;
                    if (!Owner || !Owner->IsDataBlocks) continue;
                    // The byte counts follow the blocks as they are written.
                    std::vector<uint64_t> L;
                    for (const std::vector<uint8_t>& B : Owner->Blocks) L.push_back(B.size());
                    const uint64_t Largest = L.empty() ? 0 : *std::max_element(L.begin(), L.end());
                    if (!(F.Type == kTypeShort && Largest <= 0xFFFF) &&
                        !(F.Type == kTypeLong8 && fBigTIFF))
                        F.Type = OffsetType(L);
                    F.Count = L.size();
                    F.Value = Values(L, TypeSize(F.Type));
                }
            }
            Fields.push_back(std::move(F));
        }
        if (AddStrip) {
            // Readers that look for strips find the scan data of the interchange stream.
            TField F{kTagStripOffsets, kTypeLong, 1, Values({JpegStart}, 4)};
            const auto Pos = std::find_if(Fields.begin(), Fields.end(), [](const TField& G) {
                return G.Code > kTagStripOffsets;
            });
            Fields.insert(Pos, std::move(F));
        }

        uint64_t EntryAt = At + CountBytes;
        for (TField& F : Fields) {
            const int Size = ValueSize(F.Type);
            const uint64_t Inline = fBigTIFF ? 8 : 4;
            std::vector<uint8_t> Field(size_t(Inline), 0);
            if (Size == 0 || F.Value.size() <= Inline) {
                std::copy_n(F.Value.begin(), std::min<size_t>(F.Value.size(), Inline),
                            Field.begin());
            } else {
                AlignWord();
                PutUnsigned(Field.data(), int(Inline), Append(F.Value), fBigEndian);
            }
            Put(EntryAt, 2, F.Code);
            Put(EntryAt + 2, 2, F.Type);
            Put(EntryAt + 4, fBigTIFF ? 8 : 4, F.Count);
            std::copy(Field.begin(), Field.end(),
                      fOut.begin() + int64_t(EntryAt + (fBigTIFF ? 12 : 8)));
            EntryAt += EntryBytes;
        }
        return At;
    }

    // Why the file cannot be written (empty when it can).
    std::string Error() const {
        if (!fError.empty()) return fError;
        if (fTooLarge || (!fBigTIFF && fOut.size() > UINT32_MAX))
            return "the file would exceed the 4 GiB that its offsets reach";
        return {};
    }

  private:
    // LONG, or LONG8 in a BigTIFF file when a value needs it.
    uint16_t OffsetType(const std::vector<uint64_t>& V) const {
        const uint64_t Largest = V.empty() ? 0 : *std::max_element(V.begin(), V.end());
        return fBigTIFF && Largest > UINT32_MAX ? kTypeLong8 : kTypeLong;
    }

    std::vector<uint8_t> Values(const std::vector<uint64_t>& V, int Size) {
        std::vector<uint8_t> Out(V.size() * size_t(Size));
        for (size_t i = 0; i < V.size(); ++i) {
            if (Size == 4 && V[i] > UINT32_MAX) fTooLarge = true;
            PutUnsigned(Out.data() + i * size_t(Size), Size, V[i], fBigEndian);
        }
        return Out;
    }

    // Offset of the first start-of-scan marker of a JPEG stream (0 when there is none).
    static uint64_t StartOfScan(const std::vector<uint8_t>& Jpeg) {
        for (size_t i = 0; i + 1 < Jpeg.size(); ++i)
            if (Jpeg[i] == 0xFF && Jpeg[i + 1] == 0xDA) return i;
        return 0;
    }

    bool fBigEndian, fBigTIFF;
    bool fTooLarge = false;
    std::string fError;
    std::vector<uint8_t> fOut;
};

}  // namespace

// ---------------------------------------------------------------------------------------

TIETIFFHandler::TIETIFFHandler(const std::filesystem::path& FileName) { ReadFile(FileName); }

TIETIFFHandler::TIETIFFHandler(TIEStream& Stream) { ReadStream(Stream); }

bool TIETIFFHandler::ReadStream(TIEStream& Stream) {
    FreeData();
    const int64_t Base = Stream.Position();
    TIEByteReader R(Stream, Base);
    TTIFFHeader Header;
    std::string Why;
    if (!ParseTIFFHeader(R, Header, Why)) return fLastError = "TIFF: " + Why, false;
    TStructureReader Reader(Stream, Base, !Header.LittleEndian, Header.BigTIFF, Header.Version);
    std::vector<TIETIFFDirectory> Pages;
    std::set<uint64_t> Visited;
    uint64_t Offset = Header.FirstIFD;
    const int64_t MaxPages = TIELoadLimits::FromGlobalSettings().MaxFrames;
    // The chain ends at a link of 0, at any directory met before, outside the stream, at a
    // directory that cannot be read or is empty, and after MaxFrames pages.
    while (Offset >= 8 && Offset < uint64_t(Reader.Size()) && Visited.insert(Offset).second &&
           int64_t(Pages.size()) < MaxPages) {
        TIETIFFDirectory Page;
        uint64_t Next = 0;
        std::vector<uint64_t> Ancestors;
        // A directory without entries ends the chain too, as in the TIFF reader.
        if (!Reader.ReadDirectory(Offset, Page, &Next, Ancestors, 0) || Page.Tags.empty()) break;
        Pages.push_back(std::move(Page));
        Offset = Next;
    }
    if (Reader.Failed()) return fLastError = "TIFF: " + Reader.Error(), false;
    if (Pages.empty())
        return fLastError =
                   "TIFF: no directory readable at offset " + std::to_string(Header.FirstIFD),
               false;
    fBigEndian = !Header.LittleEndian;
    fBigTIFF = Header.BigTIFF;
    fVersion = Header.Version;
    fPages = std::move(Pages);
    return true;
}

bool TIETIFFHandler::ReadFile(const std::filesystem::path& FileName) {
    TIEFileStream Stream(FileName, fmOpenRead);
    return ReadStream(Stream);
}

bool TIETIFFHandler::InsertPages(TIETIFFHandler& Other, int PageIndex) {
    if (fPages.empty()) {
        fBigEndian = Other.fBigEndian;
        fBigTIFF = Other.fBigTIFF;
        fVersion = Other.fVersion;
    } else if (Other.fBigEndian != fBigEndian || (Other.fBigTIFF && !fBigTIFF)) {
        // The values and the image data are in the other file's byte order, which only a
        // decoder could turn around; 64-bit offsets and types do not fit a classic file.
        return fLastError = "TIFF: pages of another byte order or offset size", false;
    }
    if (PageIndex < 0 || PageIndex > int(fPages.size())) PageIndex = int(fPages.size());
    fPages.insert(fPages.begin() + PageIndex, std::make_move_iterator(Other.fPages.begin()),
                  std::make_move_iterator(Other.fPages.end()));
    return true;
}

bool TIETIFFHandler::InsertTIFFStream(TIEStream& Stream, int PageIndex) {
    TIETIFFHandler Other;
    if (!Other.ReadStream(Stream)) return fLastError = Other.fLastError, false;
    return InsertPages(Other, PageIndex);
}

bool TIETIFFHandler::InsertPageAsImage(TIEBitmap& Bitmap, TIOParams& Params, int PageIndex) {
    TIEMemoryStream Coded;
    bool Aborting = false;
    TProgressRec Progress(Aborting);
    if (TIFFEncodePage(Coded, false, &Bitmap, Params, Progress) == 0)
        return fLastError = "TIFF: " + Progress.AbortReason, false;
    Coded.Seek(0, soBeginning);
    TIETIFFHandler Page;
    if (!Page.ReadStream(Coded)) return fLastError = Page.fLastError, false;
    // The writer codes little-endian; its 8-bit rows read the same in either order.
    if (!fPages.empty() && !Page.SetLittleEndian(GetLittleEndian()))
        return fLastError = "TIFF: the page's samples cannot change byte order", false;
    return InsertPages(Page, PageIndex);
}

bool TIETIFFHandler::InsertPageAsFile(const std::filesystem::path& FileName, int PageIndex) {
    TIEBitmap Bitmap;
    TPictureIO IO(Bitmap);
    if (!IO.LoadFromFile(FileName, true))
        return fLastError = "cannot load " + FileName.string() + ": " + IO.AbortReason(), false;
    return InsertPageAsImage(Bitmap, IO.Params(), PageIndex);
}

bool TIETIFFHandler::InsertPageAsStream(TIEStream& Stream, int PageIndex) {
    TIEBitmap Bitmap;
    TPictureIO IO(Bitmap);
    if (!IO.LoadFromStream(Stream, 0))
        return fLastError = "cannot load the picture: " + IO.AbortReason(), false;
    return InsertPageAsImage(Bitmap, IO.Params(), PageIndex);
}

bool TIETIFFHandler::InsertTIFFFile(const std::filesystem::path& FileName, int PageIndex) {
    TIEFileStream Stream(FileName, fmOpenRead);
    return InsertTIFFStream(Stream, PageIndex);
}

std::vector<uint8_t> TIETIFFHandler::WriteToBytes(int Page) const {
    if (fPages.empty()) return fLastError = "TIFF: no page to write", std::vector<uint8_t>{};
    // A directory without entries ends the page chain for every reader (ours and libtiff,
    // which refuses it outright): writing one would lose the pages after it.
    for (int p = 0; p < int(fPages.size()); ++p)
        if ((!ValidPage(Page) || p == Page) && fPages[size_t(p)].Tags.empty())
            return fLastError = "TIFF: page " + std::to_string(p) + " has no tags",
                   std::vector<uint8_t>{};
    TStructureWriter W(fBigEndian, fBigTIFF);
    std::vector<uint8_t>& Out = W.Out();
    const uint8_t Mark = fBigEndian ? 'M' : 'I';
    Out.assign(fBigTIFF ? 16 : 8, 0);
    Out[0] = Out[1] = Mark;
    W.Put(2, 2, fVersion);
    if (fBigTIFF) {
        W.Put(4, 2, 8);
        W.Put(8, 8, 16);
    } else {
        W.Put(4, 4, 8);
    }
    uint64_t PreviousLink = 0;
    for (int p = 0; p < int(fPages.size()); ++p) {
        if (ValidPage(Page) && p != Page) continue;
        uint64_t Link = 0;
        const uint64_t At = W.WriteDirectory(fPages[size_t(p)], Link);
        if (PreviousLink)
            W.Put(PreviousLink, fBigTIFF ? 8 : 4, At);
        else
            W.Put(fBigTIFF ? 8 : 4, fBigTIFF ? 8 : 4, At);
        PreviousLink = Link;
    }
    if (const std::string Why = W.Error(); !Why.empty())
        return fLastError = "TIFF: " + Why, std::vector<uint8_t>{};
    return std::move(Out);
}

bool TIETIFFHandler::WriteStream(TIEStream& Stream, int Page) const {
    const std::vector<uint8_t> Bytes = WriteToBytes(Page);
    if (Bytes.empty()) return false;
    Stream.WriteBuffer(Bytes);
    return true;
}

bool TIETIFFHandler::WriteFile(const std::filesystem::path& FileName, int Page) const {
    const std::vector<uint8_t> Bytes = WriteToBytes(Page);
    if (Bytes.empty()) return false;
    TIEFileStream Stream(FileName, fmCreate);
    Stream.WriteBuffer(Bytes);
    Stream.Close();
    return true;
}

const TIETIFFTag* TIETIFFHandler::Tag(int Page, int TagIndex) const {
    if (!ValidPage(Page)) return nullptr;
    const std::vector<TIETIFFTag>& Tags = fPages[size_t(Page)].Tags;
    if (TagIndex < 0 || TagIndex >= int(Tags.size())) return nullptr;
    return &Tags[size_t(TagIndex)];
}

int TIETIFFHandler::GetTagsCount(int Page) const {
    return ValidPage(Page) ? int(fPages[size_t(Page)].Tags.size()) : 0;
}

uint16_t TIETIFFHandler::GetTagCode(int Page, int TagIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    return T ? T->Code : 0;
}

uint16_t TIETIFFHandler::GetTagType(int Page, int TagIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    return T ? T->Type : 0;
}

int64_t TIETIFFHandler::GetTagLength(int Page, int TagIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    return T ? int64_t(T->Count) : 0;
}

int64_t TIETIFFHandler::GetTagLengthInBytes(int Page, int TagIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    if (!T) return 0;
    if (ValueSize(T->Type) == 0) return int64_t(T->Data.size());
    return int64_t(T->Count) * ValueSize(T->Type);
}

int TIETIFFHandler::FindTag(int Page, uint16_t Code) const {
    for (int i = 0; i < GetTagsCount(Page); ++i)
        if (fPages[size_t(Page)].Tags[size_t(i)].Code == Code) return i;
    return -1;
}

TIETIFFValue TIETIFFHandler::GetValue(int Page, int TagIndex, int ValueIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    if (!T) return int64_t(0);
    if (T->Type == kTypeASCII) return GetString(Page, TagIndex);
    const int Size = ValueSize(T->Type);
    if (ValueIndex < 0 || Size == 0 || T->IsDataBlocks || T->IsDirectory ||
        uint64_t(ValueIndex) >= T->Count ||
        T->Data.size() < (uint64_t(ValueIndex) + 1) * uint64_t(Size))
        return int64_t(0);
    const uint8_t* P = T->Data.data() + size_t(ValueIndex) * size_t(Size);
    const bool BE = fBigEndian;
    switch (T->Type) {
        case kTypeSByte:
            return int64_t(int8_t(P[0]));
        case kTypeSShort:
            return int64_t(int16_t(GetUnsigned(P, 2, BE)));
        case kTypeSLong:
            return int64_t(int32_t(GetUnsigned(P, 4, BE)));
        case kTypeSLong8:
            return int64_t(GetUnsigned(P, 8, BE));
        case kTypeRational:
        case kTypeSRational: {
            const uint64_t Num = GetUnsigned(P, 4, BE), Den = GetUnsigned(P + 4, 4, BE);
            if (Den == 0) return 0.0;
            if (T->Type == kTypeRational) return double(Num) / double(Den);
            return double(int32_t(Num)) / double(int32_t(Den));
        }
        case kTypeFloat: {
            const uint32_t Bits = uint32_t(GetUnsigned(P, 4, BE));
            float F;
            std::memcpy(&F, &Bits, 4);
            return double(F);
        }
        case kTypeDouble: {
            const uint64_t Bits = GetUnsigned(P, 8, BE);
            double D;
            std::memcpy(&D, &Bits, 8);
            return D;
        }
        default:
            return int64_t(GetUnsigned(P, Size, BE));
    }
}

int64_t TIETIFFHandler::GetInteger(int Page, int TagIndex, int ValueIndex) const {
    const TIETIFFValue V = GetValue(Page, TagIndex, ValueIndex);
    if (const int64_t* I = std::get_if<int64_t>(&V)) return *I;
    if (const double* D = std::get_if<double>(&V))
        return std::isfinite(*D) && std::fabs(*D) < 9.0e18 ? int64_t(*D) : 0;
    return 0;
}

double TIETIFFHandler::GetFloat(int Page, int TagIndex, int ValueIndex) const {
    const TIETIFFValue V = GetValue(Page, TagIndex, ValueIndex);
    if (const int64_t* I = std::get_if<int64_t>(&V)) return double(*I);
    if (const double* D = std::get_if<double>(&V)) return *D;
    return 0;
}

std::string TIETIFFHandler::GetString(int Page, int TagIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    if (!T || T->IsDataBlocks || T->IsDirectory) return {};
    size_t End = T->Data.size();
    while (End > 0 && T->Data[End - 1] == 0) --End;
    return std::string(T->Data.begin(), T->Data.begin() + int64_t(End));
}

std::vector<uint8_t> TIETIFFHandler::GetValueRAW(int Page, int TagIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    return T ? T->Data : std::vector<uint8_t>{};
}

const TIETIFFDirectory* TIETIFFHandler::GetSubDirectory(int Page, int TagIndex, int Index) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    if (!T || !T->IsDirectory || Index < 0 || Index >= int(T->Directories.size())) return nullptr;
    return &T->Directories[size_t(Index)];
}

const std::vector<std::vector<uint8_t>>* TIETIFFHandler::GetDataBlocks(int Page,
                                                                       int TagIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    return T && T->IsDataBlocks ? &T->Blocks : nullptr;
}

bool TIETIFFHandler::IsLayoutTag(uint16_t Code) const {
    if (IsDirectoryTag(Code) || IsAnchorTag(Code)) return true;
    for (const TBlockPair& Pair : kBlockPairs)
        if ((!Pair.HDPhotoOnly || fVersion == kHDPhotoVersion) &&
            (Code == Pair.OffsetTag || Code == Pair.CountTag))
            return true;
    return false;
}

void TIETIFFHandler::Replace(int Page, TIETIFFTag&& NewTag) {
    RemoveTags(fPages[size_t(Page)], NewTag.Code);
    fPages[size_t(Page)].Tags.push_back(std::move(NewTag));
}

bool TIETIFFHandler::SetValue(int Page, uint16_t Code, uint16_t Type, const TIETIFFValue& Value) {
    if (!ValidPage(Page) || IsLayoutTag(Code)) return false;
    TIETIFFTag T;
    T.Code = Code;
    T.Type = Type;
    T.Count = 1;
    if (const std::string* S = std::get_if<std::string>(&Value)) {
        if (Type != kTypeASCII) return false;
        T.Data.assign(S->begin(), S->end());
        T.Data.push_back(0);
        T.Count = T.Data.size();
        Replace(Page, std::move(T));
        return true;
    }
    const double Number = std::holds_alternative<double>(Value) ? std::get<double>(Value)
                                                                : double(std::get<int64_t>(Value));
    if (!std::isfinite(Number)) return false;
    const int Size = ValueSize(Type);
    T.Data.assign(size_t(Size), 0);
    uint8_t* P = T.Data.data();
    const bool BE = fBigEndian;
    switch (Type) {
        case kTypeByte:
        case kTypeShort:
        case kTypeLong:
        case kTypeIFD:
        case kTypeLong8:
        case kTypeIFD8: {
            const int64_t I = std::holds_alternative<int64_t>(Value)
                                  ? std::get<int64_t>(Value)
                                  : int64_t(std::llround(Number));
            if (I < 0 || (Size < 8 && uint64_t(I) >> (8 * Size))) return false;
            PutUnsigned(P, Size, uint64_t(I), BE);
            break;
        }
        case kTypeSByte:
        case kTypeSShort:
        case kTypeSLong:
        case kTypeSLong8: {
            const int64_t I = std::holds_alternative<int64_t>(Value)
                                  ? std::get<int64_t>(Value)
                                  : int64_t(std::llround(Number));
            const int64_t Limit = Size < 8 ? int64_t(1) << (8 * Size - 1) : INT64_MAX;
            if (Size < 8 && (I < -Limit || I >= Limit)) return false;
            PutUnsigned(P, Size, uint64_t(I), BE);
            break;
        }
        case kTypeRational:
        case kTypeSRational: {
            // The value as a fraction with the largest denominator that keeps the numerator
            // in range: exact for integers and for values such as 0.5 or 1/3 to 9 digits.
            const bool Signed = Type == kTypeSRational;
            if (!Signed && Number < 0) return false;
            const double Max = Signed ? 2147483647.0 : 4294967295.0;
            if (std::fabs(Number) > Max) return false;
            uint64_t Den = 1;
            while (Den < 1000000000 && std::fabs(Number * double(Den * 10)) <= Max &&
                   std::fabs(Number * double(Den) - std::round(Number * double(Den))) > 1e-9)
                Den *= 10;
            const int64_t Num = std::llround(Number * double(Den));
            PutUnsigned(P, 4, uint64_t(Num), BE);
            PutUnsigned(P + 4, 4, Den, BE);
            break;
        }
        case kTypeFloat: {
            const float F = float(Number);
            uint32_t Bits;
            std::memcpy(&Bits, &F, 4);
            PutUnsigned(P, 4, Bits, BE);
            break;
        }
        case kTypeDouble: {
            uint64_t Bits;
            std::memcpy(&Bits, &Number, 8);
            PutUnsigned(P, 8, Bits, BE);
            break;
        }
        default:
            return false;
    }
    Replace(Page, std::move(T));
    return true;
}

bool TIETIFFHandler::SetValueRAW(int Page, uint16_t Code, uint16_t Type, uint64_t Count,
                                 std::span<const uint8_t> Data) {
    if (!ValidPage(Page) || IsLayoutTag(Code)) return false;
    const int Size = ValueSize(Type);
    if (Size == 0 || Count > (uint64_t(1) << 40) || Data.size() != Count * uint64_t(Size))
        return false;
    TIETIFFTag T;
    T.Code = Code;
    T.Type = Type;
    T.Count = Count;
    T.Data.assign(Data.begin(), Data.end());
    Replace(Page, std::move(T));
    return true;
}

bool TIETIFFHandler::CopyTag(int SrcPage, int SrcTagIndex, const TIETIFFHandler& Source,
                             int DstPage) {
    const TIETIFFTag* T = Source.Tag(SrcPage, SrcTagIndex);
    if (!T || !ValidPage(DstPage)) return false;
    if (Source.fBigEndian != fBigEndian || Source.fBigTIFF != fBigTIFF) return false;
    TIETIFFTag Copy = *T;  // values, blocks and directories are copied deeply
    if (!MakeSelfContained(Source.fPages[size_t(SrcPage)], Copy))
        return fLastError = "TIFF: tag " + std::to_string(T->Code) +
                            " points into data its page does not hold",
               false;
    Replace(DstPage, std::move(Copy));
    return true;
}

bool TIETIFFHandler::DeleteTag(int Page, int TagIndex) {
    if (!Tag(Page, TagIndex)) return false;
    RemoveTag(fPages[size_t(Page)], size_t(TagIndex));
    return true;
}

bool TIETIFFHandler::ChangeTagCode(int Page, int TagIndex, uint16_t NewCode) {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    if (!T || T->IsDataBlocks || T->IsDirectory || IsLayoutTag(T->Code) || IsLayoutTag(NewCode))
        return false;
    // A tag of the new code is replaced, as SetValue and CopyTag replace it: one entry per
    // code is all a directory may hold.
    TIETIFFDirectory& D = fPages[size_t(Page)];
    for (size_t i = D.Tags.size(); i-- > 0;)
        if (i != size_t(TagIndex) && D.Tags[i].Code == NewCode) {
            RemoveTag(D, i);
            if (i < size_t(TagIndex)) --TagIndex;
        }
    D.Tags[size_t(TagIndex)].Code = NewCode;
    return true;
}

int TIETIFFHandler::InsertPage(int PageIndex) {
    if (PageIndex < 0 || PageIndex > int(fPages.size())) PageIndex = int(fPages.size());
    fPages.insert(fPages.begin() + PageIndex, TIETIFFDirectory{});
    return PageIndex;
}

bool TIETIFFHandler::DeletePage(int Page) {
    if (!ValidPage(Page)) return false;
    fPages.erase(fPages.begin() + Page);
    return true;
}

bool TIETIFFHandler::ExchangePage(int PageA, int PageB) {
    if (!ValidPage(PageA) || !ValidPage(PageB)) return false;
    std::swap(fPages[size_t(PageA)], fPages[size_t(PageB)]);
    return true;
}

bool TIETIFFHandler::MovePage(int From, int To) {
    if (!ValidPage(From) || !ValidPage(To)) return false;
    TIETIFFDirectory Moved = std::move(fPages[size_t(From)]);
    fPages.erase(fPages.begin() + From);
    fPages.insert(fPages.begin() + To, std::move(Moved));
    return true;
}

bool TIETIFFHandler::SaveTagToFile(int Page, int TagIndex,
                                   const std::filesystem::path& FileName) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    if (!T) return false;
    TIEFileStream Stream(FileName, fmCreate);
    if (T->IsDataBlocks)
        for (const std::vector<uint8_t>& B : T->Blocks) Stream.WriteBuffer(B);
    else
        Stream.WriteBuffer(T->Data);
    Stream.Close();
    return true;
}

namespace {

// Whether every value of the directory (and those below it) can change byte order; with
// Apply, changes them.
bool SwapDirectory(TIETIFFDirectory& D, bool BigEndian, bool Apply) {
    for (TIETIFFTag& T : D.Tags) {
        if (T.IsDirectory) {
            for (TIETIFFDirectory& Child : T.Directories) {
                if (!SwapDirectory(Child, BigEndian, Apply)) return false;
                for (TIETIFFDirectory& Following : Child.Chained)
                    if (!SwapDirectory(Following, BigEndian, Apply)) return false;
            }
            continue;
        }
        if (!Apply && (T.Code == kTagStripOffsets || T.Code == kTagTileOffsets) && T.IsDataBlocks) {
            const TIETIFFTag* Bits = FindIn(D, kTagBitsPerSample);
            const std::vector<uint64_t> V =
                Bits ? IntegerValues(*Bits, BigEndian) : std::vector<uint64_t>{};
            for (uint64_t B : V)
                if (B > 8) return false;
        }
        if (T.IsDataBlocks || T.IsAnchored) continue;
        int Size = ValueSize(T.Type);
        if (Size == 0) return false;
        if (T.Type == kTypeRational || T.Type == kTypeSRational) Size = 4;
        if (Apply && Size > 1)
            for (size_t i = 0; i + size_t(Size) <= T.Data.size(); i += size_t(Size))
                std::reverse(T.Data.begin() + int64_t(i), T.Data.begin() + int64_t(i) + Size);
    }
    return true;
}

}  // namespace

bool TIETIFFHandler::SetLittleEndian(bool LittleEndian) {
    if (LittleEndian == !fBigEndian) return true;
    for (TIETIFFDirectory& Page : fPages)
        if (!SwapDirectory(Page, fBigEndian, false)) return false;
    for (TIETIFFDirectory& Page : fPages) SwapDirectory(Page, fBigEndian, true);
    fBigEndian = !LittleEndian;
    return true;
}

void TIETIFFHandler::FreeData() {
    fPages.clear();
    fBigEndian = false;
    fBigTIFF = false;
    fVersion = kClassicVersion;
    fLastError.clear();
}

}  // namespace tessaly
