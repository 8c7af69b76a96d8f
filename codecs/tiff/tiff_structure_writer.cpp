#include "codecs/tiff/tiff_structure_writer.h"

#include <algorithm>
#include <map>

#include "codecs/tiff/tiff_structure.h"

namespace tessaly::tiff {

void TStructureWriter::Put(uint64_t At, int Size, uint64_t V) {
    TIEByteWriter W(std::span<uint8_t>(fOut).subspan(size_t(At), size_t(Size)));
    W.UnsignedOf(V, Size, Order());
    if (!W.Ok()) fTooLarge = true;
}

uint64_t TStructureWriter::Append(std::span<const uint8_t> Bytes) {
    const uint64_t At = fOut.size();
    fOut.insert(fOut.end(), Bytes.begin(), Bytes.end());
    return At;
}

void TStructureWriter::AlignWord() {
    if (fOut.size() & 1) fOut.push_back(0);
}

uint64_t TStructureWriter::WriteDirectory(const TIETIFFDirectory& D, uint64_t& LinkAt) {
    std::vector<const TIETIFFTag*> Sorted;
    for (const TIETIFFTag& T : D.Tags) Sorted.push_back(&T);
    std::stable_sort(Sorted.begin(), Sorted.end(),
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
    TBlockPlaces Places = WriteBlocks(Sorted);
    std::vector<TField> Fields;
    uint64_t JpegStart = 0;
    for (const TIETIFFTag* T : Sorted) Fields.push_back(FieldOf(D, *T, Places, JpegStart));
    if (AddStrip) {
        // Readers that look for strips find the scan data of the interchange stream.
        TField F{kTagStripOffsets, kTypeLong, 1, Values({JpegStart}, 4)};
        const auto Pos = std::find_if(Fields.begin(), Fields.end(),
                                      [](const TField& G) { return G.Code > kTagStripOffsets; });
        Fields.insert(Pos, std::move(F));
    }
    WriteEntries(At + CountBytes, Fields);
    return At;
}

// The blocks first, so that offsets pointing into them can be placed.
TStructureWriter::TBlockPlaces TStructureWriter::WriteBlocks(
    const std::vector<const TIETIFFTag*>& Sorted) {
    TBlockPlaces Places;
    for (const TIETIFFTag* T : Sorted) {
        if (!T->IsDataBlocks && !T->IsAnchored) continue;
        std::vector<uint64_t>& P = Places.Positions[T->Code];
        Places.Owners.emplace(T->Code, T);
        for (const std::vector<uint8_t>& B : T->Blocks) P.push_back(B.empty() ? 0 : Append(B));
    }
    return Places;
}

// Where an offset into a block lands; an offset whose block is not written here fails the
// write rather than point at unrelated bytes.
uint64_t TStructureWriter::PositionInBlock(TBlockPlaces& Places, uint16_t Code,
                                           const TIETIFFTag::TAnchor& A) {
    const auto It = Places.Owners.find(A.BlockTag);
    if (It == Places.Owners.end() || A.Block >= It->second->Blocks.size() ||
        A.Delta >= It->second->Blocks[A.Block].size()) {
        if (fError.empty())
            fError = "tag " + std::to_string(Code) + " points into block " +
                     std::to_string(A.Block) + " of tag " + std::to_string(A.BlockTag) +
                     ", which the page does not hold";
        return 0;
    }
    return Places.Positions[A.BlockTag][A.Block] + A.Delta;
}

// The child directories of a sub-directory tag, each followed by its chain; their positions.
std::vector<uint64_t> TStructureWriter::WriteSubDirectories(const TIETIFFTag& T) {
    std::vector<uint64_t> P;
    for (const TIETIFFDirectory& Child : T.Directories) {
        uint64_t ChildLink = 0;
        P.push_back(WriteDirectory(Child, ChildLink));
        for (const TIETIFFDirectory& Following : Child.Chained) {
            uint64_t NextLink = 0;
            Put(ChildLink, fBigTIFF ? 8 : 4, WriteDirectory(Following, NextLink));
            ChildLink = NextLink;
        }
    }
    return P;
}

// The entry of tag T: offsets of its blocks, of the places its anchors point to or of its
// sub-directories; byte counts that follow their blocks; any other value as it is.
TStructureWriter::TField TStructureWriter::FieldOf(const TIETIFFDirectory& D, const TIETIFFTag& T,
                                                   TBlockPlaces& Places, uint64_t& JpegStart) {
    TField F{T.Code, T.Type, T.Count, {}};
    if (T.IsDataBlocks) {
        const std::vector<uint64_t>& P = Places.Positions[T.Code];
        if (T.Code == kTagJPEGInterchangeFormat && !T.Blocks.empty())
            JpegStart = P[0] + StartOfScan(T.Blocks[0]);
        F.Type = OffsetType(P);
        F.Count = P.size();
        F.Value = Values(P, TypeSize(F.Type));
    } else if (T.IsAnchored) {
        std::vector<uint64_t> P;
        for (const TIETIFFTag::TAnchor& A : T.Anchors)
            P.push_back(PositionInBlock(Places, T.Code, A));
        F.Type = OffsetType(P);
        F.Count = P.size();
        F.Value = Values(P, TypeSize(F.Type));
    } else if (T.IsDirectory) {
        const std::vector<uint64_t> P = WriteSubDirectories(T);
        const uint64_t Largest = P.empty() ? 0 : *std::max_element(P.begin(), P.end());
        if (TypeSize(F.Type) != 4 && TypeSize(F.Type) != 8) F.Type = kTypeLong;
        if (!fBigTIFF && TypeSize(F.Type) == 8) F.Type = kTypeLong;
        if (Largest > UINT32_MAX && TypeSize(F.Type) == 4) F.Type = kTypeIFD8;
        F.Count = P.size();
        F.Value = Values(P, TypeSize(F.Type));
    } else {
        F.Value = T.Data;
        for (const TBlockPair& Pair : kBlockPairs) {
            const TIETIFFTag* Owner = Pair.CountTag == T.Code ? FindIn(D, Pair.OffsetTag) : nullptr;
            if (!Owner || !Owner->IsDataBlocks) continue;
            // The byte counts follow the blocks as they are written.
            std::vector<uint64_t> L;
            for (const std::vector<uint8_t>& B : Owner->Blocks) L.push_back(B.size());
            const uint64_t Largest = L.empty() ? 0 : *std::max_element(L.begin(), L.end());
            if (!(F.Type == kTypeShort && Largest <= 0xFFFF) && !(F.Type == kTypeLong8 && fBigTIFF))
                F.Type = OffsetType(L);
            F.Count = L.size();
            F.Value = Values(L, TypeSize(F.Type));
        }
    }
    return F;
}

// The entries from EntryAt on; a value longer than its field goes after the data written so
// far, at a word boundary, and the field holds its offset.
void TStructureWriter::WriteEntries(uint64_t EntryAt, const std::vector<TField>& Fields) {
    const int EntryBytes = fBigTIFF ? 20 : 12;
    const uint64_t Inline = fBigTIFF ? 8 : 4;
    for (const TField& F : Fields) {
        const int Size = ValueSize(F.Type);
        std::vector<uint8_t> Field(size_t(Inline), 0);
        if (Size == 0 || F.Value.size() <= Inline) {
            std::copy_n(F.Value.begin(), std::min<size_t>(F.Value.size(), Inline), Field.begin());
        } else {
            AlignWord();
            TIEByteWriter W{std::span(Field)};
            W.UnsignedOf(Append(F.Value), int(Inline), Order());
            if (!W.Ok()) fTooLarge = true;
        }
        Put(EntryAt, 2, F.Code);
        Put(EntryAt + 2, 2, F.Type);
        Put(EntryAt + 4, fBigTIFF ? 8 : 4, F.Count);
        std::copy(Field.begin(), Field.end(),
                  fOut.begin() + int64_t(EntryAt + (fBigTIFF ? 12 : 8)));
        EntryAt += EntryBytes;
    }
}

std::string TStructureWriter::Error() const {
    if (!fError.empty()) return fError;
    if (fTooLarge || (!fBigTIFF && fOut.size() > UINT32_MAX))
        return "the file would exceed the 4 GiB that its offsets reach";
    return {};
}

uint16_t TStructureWriter::OffsetType(const std::vector<uint64_t>& V) const {
    const uint64_t Largest = V.empty() ? 0 : *std::max_element(V.begin(), V.end());
    return fBigTIFF && Largest > UINT32_MAX ? kTypeLong8 : kTypeLong;
}

// Values of Size bytes each; one too large for its field makes the file too large to write.
std::vector<uint8_t> TStructureWriter::Values(const std::vector<uint64_t>& V, int Size) {
    std::vector<uint8_t> Out(V.size() * size_t(Size));
    TIEByteWriter W{std::span(Out)};
    for (const uint64_t Value : V) W.UnsignedOf(Value, Size, Order());
    if (!W.Ok()) fTooLarge = true;
    return Out;
}

uint64_t TStructureWriter::StartOfScan(const std::vector<uint8_t>& Jpeg) {
    for (size_t i = 0; i + 1 < Jpeg.size(); ++i)
        if (Jpeg[i] == 0xFF && Jpeg[i + 1] == 0xDA) return i;
    return 0;
}

}  // namespace tessaly::tiff
