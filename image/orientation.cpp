#include "image/orientation.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image/bitmap.h"

namespace tessaly {

namespace {

// Where output pixel (x, y) of a W x H source comes from. Orientations 5 to 8 read the
// source column by column: output x walks the source rows.
struct TSourceMap {
    bool Swap, FlipX, FlipY;  // after the swap: mirror output x, mirror output y
    int SourceX(int x, int y, int W) const {
        const int sx = Swap ? y : x;
        return FlipX ? W - 1 - sx : sx;
    }
    int SourceY(int x, int y, int H) const {
        const int sy = Swap ? x : y;
        return FlipY ? H - 1 - sy : sy;
    }
};

TSourceMap MapOf(int Orientation) {
    switch (Orientation) {
        case 2:
            return {false, true, false};
        case 3:
            return {false, true, true};
        case 4:
            return {false, false, true};
        case 5:
            return {true, false, false};
        case 6:
            return {true, false, true};
        case 7:
            return {true, true, true};
        case 8:
            return {true, true, false};
        default:
            return {false, false, false};
    }
}

// Copies every pixel of Src to its place in Dst (already allocated at the turned size).
// Pictures of whole bytes per pixel are copied in tiles of 64 x 64 pixels, so that the
// column walks of the turning orientations stay within cached rows.
void Transform(const TIEBitmap& Src, TIEBitmap& Dst, TSourceMap Map) {
    const int W = Src.Width(), H = Src.Height();
    const int DW = Dst.Width(), DH = Dst.Height();
    std::vector<const uint8_t*> Rows(static_cast<size_t>(H));
    for (int y = 0; y < H; ++y) Rows[size_t(y)] = Src.GetScanLine(y);
    if (Src.BitCount() == 1) {
        for (int y = 0; y < DH; ++y) {
            uint8_t* d = Dst.GetScanLine(y);
            std::memset(d, 0, size_t((DW + 7) / 8));
            for (int x = 0; x < DW; ++x) {
                const int sx = Map.SourceX(x, y, W), sy = Map.SourceY(x, y, H);
                if (Rows[size_t(sy)][sx >> 3] & (0x80 >> (sx & 7)))
                    d[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        }
        return;
    }
    const size_t Bpp = size_t(Src.BitCount() / 8);
    constexpr int kTile = 64;
    for (int ty = 0; ty < DH; ty += kTile)
        for (int tx = 0; tx < DW; tx += kTile)
            for (int y = ty; y < std::min(DH, ty + kTile); ++y) {
                uint8_t* d = Dst.GetScanLine(y) + size_t(tx) * Bpp;
                for (int x = tx; x < std::min(DW, tx + kTile); ++x, d += Bpp) {
                    const int sx = Map.SourceX(x, y, W), sy = Map.SourceY(x, y, H);
                    std::memcpy(d, Rows[size_t(sy)] + size_t(sx) * Bpp, Bpp);
                }
            }
}

}  // namespace

bool IEApplyOrientation(TIEBitmap& Bitmap, int Orientation) {
    if (Orientation < 2 || Orientation > 8 || Bitmap.IsEmpty()) return true;
    const TSourceMap Map = MapOf(Orientation);
    const int W = Bitmap.Width(), H = Bitmap.Height();
    const int DW = Map.Swap ? H : W, DH = Map.Swap ? W : H;

    TIEBitmap Turned;
    if (!Turned.Allocate(DW, DH, Bitmap.PixelFormat())) return false;
    std::unique_ptr<TIEBitmap> TurnedAlpha;
    if (const TIEBitmap* Alpha = Bitmap.GetAlphaChannelOpt();
        Alpha && Alpha->Width() == W && Alpha->Height() == H) {
        TurnedAlpha = std::make_unique<TIEBitmap>();
        if (!TurnedAlpha->Allocate(DW, DH, Alpha->PixelFormat())) return false;
        Transform(*Alpha, *TurnedAlpha, Map);
        TurnedAlpha->SetFull(Alpha->Full());
    }
    Transform(Bitmap, Turned, Map);
    Bitmap.CopyPaletteTo(Turned);
    Turned.SetPaletteUsed(Bitmap.GetPaletteUsed());
    Turned.SetFull(Bitmap.Full());

    // The picture keeps its own colour profile and settings; only the storage changes.
    const bool HadAlpha = Bitmap.HasAlphaChannel();
    std::unique_ptr<TIEBitmap> OldAlpha = Bitmap.DetachAlphaChannel(false);
    Turned.SwitchTo(Bitmap);
    if (TurnedAlpha)
        Bitmap.ReplaceAlphaChannel(std::move(TurnedAlpha));
    else if (HadAlpha && OldAlpha)
        Bitmap.ReplaceAlphaChannel(std::move(OldAlpha));  // a channel of another size: kept
    return true;
}

}  // namespace tessaly
