#include "codecs/exif/exif_edit.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "codecs/exif/exif_table.h"
#include "io/byte_writer.h"

namespace tessaly {

namespace {

constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagPixelXDimension = 40962;
constexpr uint16_t kTagPixelYDimension = 40963;
constexpr uint16_t kTagThumbnailOffset = 513;
constexpr uint16_t kTagThumbnailLength = 514;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
// Bytes per value of the TIFF types 1 to 13 (0 for unknown types).
constexpr uint32_t kTypeSize[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

// A classic TIFF structure in a writable span (EXIF blocks are never BigTIFF).
class TBlock {
  public:
    explicit TBlock(std::span<uint8_t> Bytes) : fBytes(Bytes) {}

    // Reads the byte order and the first directory's offset.
    bool Open() {
        if (fBytes.size() < 8) return false;
        if (fBytes[0] == 'I' && fBytes[1] == 'I')
            fLittle = true;
        else if (fBytes[0] == 'M' && fBytes[1] == 'M')
            fLittle = false;
        else
            return false;
        const std::optional<uint16_t> Version = U16(2);
        const std::optional<uint32_t> First = U32(4);
        if (!Version || *Version != 42 || !First) return false;
        fFirst = *First;
        return true;
    }
    uint32_t First() const { return fFirst; }

    std::optional<uint16_t> U16(uint64_t At) const {
        if (At + 2 > fBytes.size()) return std::nullopt;
        const uint8_t* p = fBytes.data() + At;
        return fLittle ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
    }
    std::optional<uint32_t> U32(uint64_t At) const {
        if (At + 4 > fBytes.size()) return std::nullopt;
        const uint8_t* p = fBytes.data() + At;
        return fLittle ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                             uint32_t(p[3]) << 24
                       : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
                             uint32_t(p[3]);
    }
    // Overwrites the 16-bit value at At (inside the block) in the block's byte order.
    void PutU16(uint64_t At, uint16_t V) {
        TIEByteWriter W(fBytes);
        W.Seek(int64_t(At));
        W.U16(V, fLittle ? TIEByteOrder::Little : TIEByteOrder::Big);
    }
    void PutU32(uint64_t At, uint32_t V) {
        TIEByteWriter W(fBytes);
        W.Seek(int64_t(At));
        W.U32(V, fLittle ? TIEByteOrder::Little : TIEByteOrder::Big);
    }

    // The entry count of the directory at Offset when its entries and next link fit.
    std::optional<uint16_t> Entries(uint64_t Offset) const {
        auto Count = U16(Offset);
        if (!Count || Offset + 2 + uint64_t(*Count) * 12 + 4 > fBytes.size()) return std::nullopt;
        return Count;
    }
    // The entry of Tag in the directory at Offset: its position, or nothing.
    std::optional<uint64_t> Find(uint64_t Offset, uint16_t Tag) const {
        auto Count = Entries(Offset);
        if (!Count) return std::nullopt;
        for (uint64_t i = 0; i < *Count; ++i) {
            const uint64_t At = Offset + 2 + i * 12;
            if (U16(At) == Tag) return At;
        }
        return std::nullopt;
    }
    // The bytes a directory's table takes: count, entries, next link.
    std::optional<std::pair<uint64_t, uint64_t>> TableRange(uint64_t Offset) const {
        auto Count = Entries(Offset);
        if (!Count) return std::nullopt;
        return std::pair{Offset, Offset + 2 + uint64_t(*Count) * 12 + 4};
    }
    // Where the values of the entry at At lie when stored out of line (start, end).
    std::optional<std::pair<uint64_t, uint64_t>> ValueRange(uint64_t At) const {
        auto Type = U16(At + 2);
        auto Count = U32(At + 4);
        auto Offset = U32(At + 8);
        if (!Type || !Count || !Offset || *Type == 0 || *Type > 13) return std::nullopt;
        const uint64_t Bytes = uint64_t(*Count) * kTypeSize[*Type];
        if (Bytes <= 4 || *Offset + Bytes > fBytes.size()) return std::nullopt;
        return std::pair{uint64_t(*Offset), uint64_t(*Offset) + Bytes};
    }
    // A pointer entry's target in the directory at Offset.
    std::optional<uint32_t> Pointer(uint64_t Offset, uint16_t Tag) const {
        auto At = Find(Offset, Tag);
        if (!At) return std::nullopt;
        return U32(*At + 8);
    }

    std::span<uint8_t> Bytes() { return fBytes; }

  private:
    std::span<uint8_t> fBytes;
    bool fLittle = true;
    uint32_t fFirst = 0;
};

// Overwrites ranges of a block with zeros, except the bytes that directories still in use
// take (their tables and out-of-line values), even where a damaged block lets them overlap.
class TBlanker {
  public:
    explicit TBlanker(TBlock& B) : fB(B) {}
    void KeepDirectory(std::optional<uint32_t> Offset) {
        if (!Offset) return;
        auto Table = fB.TableRange(*Offset);
        if (!Table) return;
        fKeep.push_back(*Table);
        for (uint64_t At = Table->first + 2; At + 12 <= Table->second - 4; At += 12)
            if (auto Values = fB.ValueRange(At)) fKeep.push_back(*Values);
    }
    void Blank(std::pair<uint64_t, uint64_t> Range) {
        std::span<uint8_t> Bytes = fB.Bytes();
        Range.second = std::min<uint64_t>(Range.second, Bytes.size());
        for (uint64_t i = Range.first; i < Range.second; ++i) {
            const bool Used = std::any_of(fKeep.begin(), fKeep.end(), [&](const auto& K) {
                return i >= K.first && i < K.second;
            });
            if (!Used) Bytes[i] = 0;
        }
    }
    // A directory's table and out-of-line values.
    void BlankDirectory(uint64_t Offset) {
        auto Table = fB.TableRange(Offset);
        if (!Table) return;
        for (uint64_t At = Table->first + 2; At + 12 <= Table->second - 4; At += 12)
            if (auto Values = fB.ValueRange(At)) Blank(*Values);
        Blank(*Table);
    }

  private:
    TBlock& fB;
    std::vector<std::pair<uint64_t, uint64_t>> fKeep;
};

// The directory that follows the first one (the thumbnail's), or nothing.
std::optional<uint32_t> ThumbnailDirectory(const TBlock& B) {
    auto Table = B.TableRange(B.First());
    if (!Table) return std::nullopt;
    const std::optional<uint32_t> Next = B.U32(Table->second - 4);
    if (!Next || *Next == 0) return std::nullopt;
    return Next;
}

}  // namespace

bool SetEXIFBlockOrientation(std::span<uint8_t> Tiff, int Value) {
    if (Value < 1 || Value > 8) return false;
    TBlock B(Tiff);
    if (!B.Open()) return false;
    auto At = B.Find(B.First(), kTagOrientation);
    if (!At || B.U16(*At + 2) != kTypeShort || B.U32(*At + 4) != 1u) return false;
    if (B.U16(*At + 8) != Value) B.PutU16(*At + 8, uint16_t(Value));
    return true;
}

bool SetEXIFBlockPixelSize(std::span<uint8_t> Tiff, int Width, int Height) {
    if (Width < 1 || Height < 1) return false;
    TBlock B(Tiff);
    if (!B.Open()) return false;
    const std::optional<uint32_t> Exif = B.Pointer(B.First(), exif::kTagExifIFDPointer);
    if (!Exif) return true;
    // Both entries are checked before either is changed.
    std::optional<uint64_t> Entries[2];
    const uint16_t Tags[2] = {kTagPixelXDimension, kTagPixelYDimension};
    const int Values[2] = {Width, Height};
    for (int i = 0; i < 2; ++i) {
        Entries[i] = B.Find(*Exif, Tags[i]);
        if (!Entries[i]) continue;
        const std::optional<uint16_t> Type = B.U16(*Entries[i] + 2);
        if (B.U32(*Entries[i] + 4) != 1u) return false;
        if (!(Type == kTypeLong || (Type == kTypeShort && Values[i] <= 0xFFFF))) return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (!Entries[i]) continue;
        if (B.U16(*Entries[i] + 2) == kTypeShort) {
            B.PutU16(*Entries[i] + 8, uint16_t(Values[i]));
        } else {
            B.PutU32(*Entries[i] + 8, uint32_t(Values[i]));
        }
    }
    return true;
}

bool RemoveEXIFBlockThumbnail(std::span<uint8_t> Tiff) {
    TBlock B(Tiff);
    if (!B.Open()) return false;
    const std::optional<uint32_t> Thumb = ThumbnailDirectory(B);
    if (!Thumb) return false;
    const uint64_t Main = B.First();
    TBlanker Blanker(B);
    Blanker.KeepDirectory(Main);
    const std::optional<uint32_t> Exif = B.Pointer(Main, exif::kTagExifIFDPointer);
    Blanker.KeepDirectory(Exif);
    if (Exif) Blanker.KeepDirectory(B.Pointer(*Exif, exif::kTagInteropIFDPointer));
    Blanker.KeepDirectory(B.Pointer(Main, exif::kTagGPSIFDPointer));
    // The JPEG thumbnail's bytes, then the directory itself.
    const std::optional<uint64_t> Data = B.Find(*Thumb, kTagThumbnailOffset);
    const std::optional<uint64_t> Length = B.Find(*Thumb, kTagThumbnailLength);
    if (Data && Length && B.U16(*Data + 2) == kTypeLong && B.U16(*Length + 2) == kTypeLong) {
        const uint64_t From = *B.U32(*Data + 8);
        Blanker.Blank({From, From + *B.U32(*Length + 8)});
    }
    Blanker.BlankDirectory(*Thumb);
    B.PutU32(B.TableRange(Main)->second - 4, 0);
    return true;
}

bool RemoveEXIFBlockGPS(std::span<uint8_t> Tiff) {
    TBlock B(Tiff);
    if (!B.Open()) return false;
    const uint64_t Main = B.First();
    auto Entry = B.Find(Main, exif::kTagGPSIFDPointer);
    if (!Entry) return false;
    const std::optional<uint32_t> Gps = B.U32(*Entry + 8);

    // The bytes the other directories use stay as they are, even when a damaged block lets
    // GPS values overlap them.
    TBlanker Blanker(B);
    Blanker.KeepDirectory(Main);
    const std::optional<uint32_t> Exif = B.Pointer(Main, exif::kTagExifIFDPointer);
    Blanker.KeepDirectory(Exif);
    if (Exif) Blanker.KeepDirectory(B.Pointer(*Exif, exif::kTagInteropIFDPointer));
    if (auto Table = B.TableRange(Main)) Blanker.KeepDirectory(B.U32(Table->second - 4));
    if (Gps) Blanker.BlankDirectory(*Gps);

    // The pointer entry leaves the first directory; its table stays at its place.
    std::span<uint8_t> Bytes = B.Bytes();
    auto Table = B.TableRange(Main);
    const uint16_t Count = *B.Entries(Main);
    uint8_t* Base = Bytes.data();
    std::memmove(Base + *Entry, Base + *Entry + 12, size_t(Table->second - (*Entry + 12)));
    std::memset(Base + Table->second - 12, 0, 12);
    B.PutU16(Main, uint16_t(Count - 1));
    return true;
}

void ClearEXIFGPSFields(TIOParams& Params) {
    TIOParams Reset;
    Reset.ResetEXIF();
    for (const exif::TExifField& F : exif::ExifFields()) {
        if (F.Ifd != exif::TExifIFD::GPS) continue;
        if (F.Kind == exif::TExifKind::Number) {
            for (int i = 0; i < F.Count; ++i) F.Set(Params, i, F.Get(Reset, i));
        } else if (F.Text) {
            *F.Text(Params) = *F.Text(Reset);
        }
    }
}

}  // namespace tessaly
