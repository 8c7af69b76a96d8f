#include "codecs/jpeg2000/jpeg2000_limits.h"

#include <algorithm>
#include <cstring>

namespace tessaly {

namespace {

// What the library holds per tile and per tile-component from the header on (its coding
// parameters: step sizes of every band, precinct sizes, progression orders and layer rates),
// measured on OpenJPEG 2.5: a 91-byte stream of 52,000 tiles made it take 360 MB.
constexpr int64_t kTileTableBytes = 5800;
constexpr int64_t kTileComponentTableBytes = 1100;
// The smallest tile-part: its SOT marker segment (12 bytes) and the SOD marker.
constexpr int64_t kMinTilePartBytes = 14;

uint32_t BE32(const uint8_t* P) {
    return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3];
}

// The position of the code stream: Base itself, or the contents of the first contiguous
// code stream box of a JP2 file; -1 when there is none.
int64_t CodeStreamStart(TIEStream& Stream, int64_t Base, TJ2000Form Form) {
    if (Form == TJ2000Form::CodeStream) return Base;
    const int64_t End = Stream.Size();
    int64_t Pos = Base;
    for (int Boxes = 0; Boxes < 1024 && Pos + 8 <= End; ++Boxes) {
        uint8_t Head[16];
        Stream.Seek(Pos, soBeginning);
        if (!Stream.ReadExact(Head, 8)) return -1;
        uint64_t Length = BE32(Head);
        int64_t HeaderBytes = 8;
        if (Length == 1) {
            if (!Stream.ReadExact(Head + 8, 8)) return -1;
            Length = uint64_t(BE32(Head + 8)) << 32 | BE32(Head + 12);
            HeaderBytes = 16;
        }
        if (std::memcmp(Head + 4, "jp2c", 4) == 0) return Pos + HeaderBytes;
        if (Length == 0 || Length < uint64_t(HeaderBytes) || Length > uint64_t(End - Pos))
            return -1;
        Pos += int64_t(Length);
    }
    return -1;
}

}  // namespace

bool J2000CheckMainHeader(TIEStream& Stream, int64_t Base, TJ2000Form Form,
                          TProgressRec& Progress) {
    const int64_t Start = CodeStreamStart(Stream, Base, Form);
    if (Start < 0) return true;
    // SOC, then SIZ: marker, length, capabilities, the image and tile grids, component count.
    uint8_t Siz[42];
    Stream.Seek(Start, soBeginning);
    if (!Stream.ReadExact(Siz, sizeof Siz) || Siz[0] != 0xFF || Siz[1] != 0x4F || Siz[2] != 0xFF ||
        Siz[3] != 0x51)
        return true;
    const int64_t Xsiz = BE32(Siz + 8), Ysiz = BE32(Siz + 12);
    const int64_t XOsiz = BE32(Siz + 16), YOsiz = BE32(Siz + 20);
    const int64_t XTsiz = BE32(Siz + 24), YTsiz = BE32(Siz + 28);
    const int64_t XTOsiz = BE32(Siz + 32), YTOsiz = BE32(Siz + 36);
    const int64_t Components = int64_t(Siz[40]) << 8 | Siz[41];
    if (Components > kJ2000MaxComponents)
        return IEFail(Progress, "JPEG 2000: ", Components,
                      " components, more than a picture uses (the limit is ", kJ2000MaxComponents,
                      ")");
    // Grids the library rejects itself are left to it.
    if (Xsiz <= XOsiz || Ysiz <= YOsiz || XTsiz == 0 || YTsiz == 0 || XTOsiz > XOsiz ||
        YTOsiz > YOsiz || Components == 0)
        return true;
    const int64_t Across = (Xsiz - XTOsiz + XTsiz - 1) / XTsiz;
    const int64_t Down = (Ysiz - YTOsiz + YTsiz - 1) / YTsiz;
    const int64_t Tiles = Across * Down;  // each below 2^32: no overflow
    const int64_t FileBytes = std::max<int64_t>(Stream.Size() - Start, 0);
    if (Tiles > FileBytes / kMinTilePartBytes)
        return IEFail(Progress, "JPEG 2000: ", Tiles, " tiles declared in ", FileBytes,
                      " bytes of code stream, which can hold at most ",
                      FileBytes / kMinTilePartBytes);
    // The tables alone: the picture and the library's sample planes are counted once the
    // header has been read and the reduction chosen.
    const auto Tables = IESafeMul(Tiles, kTileTableBytes + Components * kTileComponentTableBytes);
    const TIELoadNeed Need{Xsiz - XOsiz, Ysiz - YOsiz, 0, Tables.value_or(INT64_MAX / 2)};
    return IECheckLoadBudget(Progress, Need);
}

}  // namespace tessaly
