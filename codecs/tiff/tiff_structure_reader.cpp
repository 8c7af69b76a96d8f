/*
 * Reads a TIFF-like file's directory tree into the editor's model. Each directory's entries become
 * tags, and pointer tags hold nested child directories, with chained successors for child images.
 * The data-block pairs get their blocks' bytes copied in, and old-style JPEG offsets are anchored
 * either to blocks already read or to tables read on their own. ReadDirectory drives one directory
 * and recurses through ReadChildren. Every byte read and every entry draws on one budget set in
 * the constructor. A failure that Failed() reports ends the whole read; other failures drop only
 * the tag or child directory concerned.
 */
#include "codecs/tiff/tiff_structure_reader.h"

#include <algorithm>
#include <set>

#include "codecs/tiff/tiff_structure.h"

namespace tessaly::tiff {

TStructureReader::TStructureReader(TIEStream& Stream, int64_t Base, bool BigEndian, bool BigTIFF,
                                   uint16_t Version)
    : fStream(Stream),
      fBytes(Stream, Base),
      fBase(Base),
      fBigEndian(BigEndian),
      fBigTIFF(BigTIFF),
      fVersion(Version) {
    // For a 1000-byte stream the budget is 1000 * 4 + 1 MiB = 1052576 bytes. Sizes above INT64_MAX
    // >> 3 would overflow the multiply, so they get an unlimited budget.
    const int64_t Size = fBytes.Size();
    // Every byte of a sound file is referred to once; a file whose entries refer to the
    // same bytes over and over (a cheap way to ask for gigabytes) is refused past this.
    fBudget = Size > (INT64_MAX >> 3) ? INT64_MAX : Size * 4 + (int64_t(1) << 20);
}

// Ancestors holds the offsets of the directories on the current path, so a child pointing back at
// one of them is skipped instead of looping. Tags end up sorted by code; the sort is stable, so
// duplicates keep their file order.
bool TStructureReader::ReadDirectory(uint64_t Offset, TIETIFFDirectory& Out, uint64_t* Next,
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
    // This runs only after every entry is read, because an offset tag needs its byte-count tag.
    // AnchorOldJPEG then searches the spans that ReadBlocks recorded in Origins.
    if (!ReadBlocks(Out, Origins) || !AnchorOldJPEG(Out, Origins)) return false;
    std::stable_sort(Out.Tags.begin(), Out.Tags.end(),
                     [](const TIETIFFTag& A, const TIETIFFTag& B) { return A.Code < B.Code; });
    return true;
}

// Take is the only place the budget shrinks, and it sets fError when a request exceeds what is
// left.
bool TStructureReader::Take(uint64_t Bytes) {
    if (Bytes > uint64_t(fBudget)) {
        fError = "the file's entries refer to more than " + std::to_string(Size() * 4) +
                 " bytes of its " + std::to_string(Size());
        return false;
    }
    fBudget -= int64_t(Bytes);
    return true;
}

// The bounds test is written as Length > Size - Offset so that Offset + Length cannot overflow.
// For example, with Size 100, Offset 90 and Length 20, it refuses because 20 > 10.
bool TStructureReader::ReadAt(uint64_t Offset, uint64_t Length, std::vector<uint8_t>& Out) {
    const uint64_t Size = uint64_t(fBytes.Size());
    if (Offset > Size || Length > Size - Offset) return false;
    if (!Take(Length)) return false;
    Out.resize(size_t(Length));
    fBytes = TIEByteReader(fStream, fBase);
    return fBytes.Seek(int64_t(Offset)) && fBytes.Read(Out.data(), int64_t(Length));
}

// A type of unknown size keeps its whole inline field as stored. Values that fit inline are copied
// from the entry itself. A SHORT with count 3 needs 6 bytes: a classic file reads it from its
// offset, while BigTIFF's 8-byte field holds it.
bool TStructureReader::ReadTag(const TIETIFFIFDReader& Reader, const TTIFFEntry& E, TIETIFFTag& T) {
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

// An offset below 8 would fall inside the header, so it is skipped. Once at least one child is
// read, Count becomes the number of children and the raw offsets are dropped. With none read,
// false makes the caller drop the tag.
bool TStructureReader::ReadChildren(TIETIFFTag& T, std::vector<uint64_t>& Ancestors, int Depth) {
    const std::vector<uint64_t> Offsets = IntegerValues(T, fBigEndian);
    if (Offsets.empty() || Depth >= kMaxDepth) return false;
    for (uint64_t Offset : Offsets) {
        if (Offset < 8 || std::find(Ancestors.begin(), Ancestors.end(), Offset) != Ancestors.end())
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
        // The chain ends on a zero or header offset, an offset past the end, a return to an
        // ancestor or an earlier link, or more than kMaxChained links.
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

// Only as many blocks as both tags have values are kept. A block whose offset lies past the end,
// or whose length is 0, stays empty. A length running past the end is clipped: with a 1000-byte
// file, offset 900 and length 300, 100 bytes are read. Each block's file span goes into Origins.
bool TStructureReader::ReadBlocks(TIETIFFDirectory& D, std::vector<TBlockOrigin>& Origins) {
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

// An offset inside a span already read becomes an anchor of tag, block and distance into it. Any
// other offset gets its own table, whose span also joins Origins. Because the interchange stream
// comes first, tables lying inside it anchor to it. If any offset cannot be read, the tag is
// removed.
bool TStructureReader::AnchorOldJPEG(TIETIFFDirectory& D, std::vector<TBlockOrigin>& Origins) {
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

// Quantisation tables are taken as 64 bytes. Huffman tables are 16 count bytes plus the sum of
// those counts, so counts summing to 12 give 28 bytes. An interchange stream without a length runs
// to the end of the file.
bool TStructureReader::ReadTable(uint16_t Code, uint64_t At, std::vector<uint8_t>& Out) {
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

}  // namespace tessaly::tiff
