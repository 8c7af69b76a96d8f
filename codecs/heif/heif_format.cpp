#include "codecs/heif/heif_format.h"

#include <algorithm>
#include <string_view>

#include "io/byte_reader.h"

namespace tessaly {

namespace {

bool IsAvifBrand(std::string_view Brand) { return Brand == "avif" || Brand == "avis"; }

bool IsHeifBrand(std::string_view Brand) {
    for (std::string_view Known :
         {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1", "avci"})
        if (Brand == Known) return true;
    return false;
}

// Brands that say only "a HEIF file": the compatible brands then tell the coding.
bool IsGenericBrand(std::string_view Brand) {
    return Brand == "mif1" || Brand == "msf1" || Brand == "miaf";
}

}  // namespace

THeifKind HeifKindOf(std::span<const uint8_t> Head) {
    TIEByteReader R(Head);
    const uint32_t BoxSize = R.U32BE();
    char Type[4], Major[4];
    if (!R.Read(Type, 4) || std::string_view(Type, 4) != "ftyp" || !R.Read(Major, 4))
        return THeifKind::None;
    const std::string_view MajorBrand(Major, 4);
    if (IsAvifBrand(MajorBrand)) return THeifKind::AVIF;
    bool Heif = IsHeifBrand(MajorBrand);
    if (!Heif && !IsGenericBrand(MajorBrand)) return THeifKind::None;
    if (IsGenericBrand(MajorBrand)) {
        // The minor version, then the compatible brands to the box's end (or what is there):
        // an AV1 brand among them makes the file AVIF.
        R.Skip(4);
        const int64_t End = std::min<int64_t>(BoxSize, R.Size());
        char Brand[4];
        while (R.Ok() && R.Position() + 4 <= End && R.Read(Brand, 4)) {
            const std::string_view Compatible(Brand, 4);
            if (IsAvifBrand(Compatible)) return THeifKind::AVIF;
            Heif = Heif || IsHeifBrand(Compatible);
        }
    }
    return Heif ? THeifKind::HEIC : THeifKind::None;
}

namespace {

// Moves R to the payload of the next child box of Type in [R's position, End); false when
// there is none. On success End becomes that box's end.
bool FindBox(TIEByteReader& R, int64_t& End, std::string_view Type) {
    while (R.Ok() && R.Position() + 8 <= End) {
        const int64_t Start = R.Position();
        uint64_t Size = R.U32BE();
        char Name[4];
        if (!R.Read(Name, 4)) return false;
        if (Size == 1) Size = (uint64_t(R.U32BE()) << 32) | R.U32BE();
        if (Size == 0) Size = uint64_t(End - Start);  // to the end of the enclosing box
        if (!R.Ok() || Size < uint64_t(R.Position() - Start) || Size > uint64_t(End - Start))
            return false;
        if (std::string_view(Name, 4) == Type) {
            End = Start + int64_t(Size);
            return true;
        }
        if (!R.Seek(Start + int64_t(Size))) return false;
    }
    return false;
}

}  // namespace

int64_t HeifDerivedTiles(std::span<const uint8_t> File) {
    TIEByteReader R(File);
    int64_t End = R.Size();
    if (!FindBox(R, End, "meta") || !R.Skip(4) || !FindBox(R, End, "iref")) return 0;
    // Item ids of 16 bits in version 0, of 32 bits in version 1.
    const uint8_t Version = R.U8();
    R.Skip(3);
    const int64_t IdBytes = Version == 0 ? 2 : 4;
    int64_t Tiles = 0;
    while (R.Ok() && R.Position() + 8 <= End) {
        int64_t RefEnd = End;
        if (!FindBox(R, RefEnd, "dimg")) break;
        R.Skip(IdBytes);  // the grid's own id
        Tiles += R.U16BE();
        if (!R.Seek(RefEnd)) break;
    }
    return Tiles;
}

int64_t HeifItemCount(std::span<const uint8_t> File) {
    int64_t Count = 0;
    for (const char* Type : {"iinf", "iloc"}) {
        TIEByteReader R(File);
        int64_t End = R.Size();
        if (!FindBox(R, End, "meta") || !R.Skip(4) || !FindBox(R, End, Type)) continue;
        const uint8_t Version = R.U8();
        R.Skip(3);
        // iloc: the sizes of offsets, lengths and indexes come before the count.
        if (Type[1] == 'l') R.Skip(2);
        const bool Wide = Type[1] == 'i' ? Version != 0 : Version == 2;
        const int64_t Items = Wide ? int64_t(R.U32BE()) : int64_t(R.U16BE());
        if (R.Ok()) Count = std::max(Count, Items);
    }
    return Count;
}

const char* HeifKindName(THeifKind Kind) { return Kind == THeifKind::AVIF ? "AVIF" : "HEIF"; }

bool HeifFailed(TProgressRec& Progress, const char* Name, const char* What,
                const heif_error& Error) {
    return IEFail(Progress, Name, ": ", What, ": ", Error.message ? Error.message : "error");
}

}  // namespace tessaly
