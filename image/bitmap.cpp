#include "image/bitmap.h"

#include <algorithm>
#include <cstring>

#include "image/global_settings.h"
#include "image/storage.h"

namespace tessaly {

static int64_t DefaultMinFileSize() {
    const TIEGlobalSettings& s = IEGlobalSettings();
    if (s.DefMinFileSize >= 0) return s.DefMinFileSize;
    int64_t mem = IEPhysicalMemory();
    return mem > 0 ? int64_t(double(mem) / 1.1) : 33554432;
}

// ---- TIEMask -----------------------------------------------------------------------------

bool TIEMask::AllocateBits(int Width, int Height, int BitsPerPixel) {
    Free();
    if (Width <= 0 || Height <= 0 || (BitsPerPixel != 1 && BitsPerPixel != 8)) return false;
    fWidth = Width;
    fHeight = Height;
    fBitsperpixel = BitsPerPixel;
    fRowlen = BitsPerPixel == 1 ? (int64_t(Width) + 7) / 8 : Width;
    fBits.assign(size_t(fRowlen) * size_t(Height), 0);
    return true;
}

void TIEMask::Free() {
    fBits.clear();
    fBits.shrink_to_fit();
    fWidth = fHeight = fBitsperpixel = 0;
    fRowlen = 0;
    fFull = false;
}

// ---- construction and storage ------------------------------------------------------------

TIEBitmap::TIEBitmap() : fMinFileSize(DefaultMinFileSize()) {}

TIEBitmap::TIEBitmap(int Width, int Height, TIEPixelFormat Format) : TIEBitmap() {
    Allocate(Width, Height, Format);
    fModified = false;
}

TIEBitmap::~TIEBitmap() { ReleaseStorage(); }

int64_t TIEBitmap::CalcRowLen(int Width, TIEPixelFormat Format, int BitAlignment) {
    if (Format >= kPixelFormatCount || Width <= 0) return 0;
    int64_t bits = int64_t(Width) * kPixelFormatBits[Format];
    if (BitAlignment == 32) return ((bits + 31) / 32) * 4;
    if (BitAlignment < 8) BitAlignment = 8;
    return ((BitAlignment + bits - 1) / BitAlignment) * (BitAlignment / 8);
}

bool TIEBitmap::IsEmpty() const {
    return fWidth == 0 || fHeight == 0 || fRowLen == 0 || fBitCount == 0;
}

void TIEBitmap::ReleaseStorage() {
    if (fMappedLength) {
        IEUnmapTempFile(fMemory, fMappedLength);
    } else if (fRealMemory) {
        TIEHeapBlock b{fMemory, fRealMemory};
        IEFreeAligned(b);
    }
    fMemory = fRealMemory = nullptr;
    fMappedLength = 0;
    fEncapsulatedFromMemory = false;
}

bool TIEBitmap::AllocateStorage() {
    const int64_t size = int64_t(fHeight) * fRowLen;
    if (size <= 0) return false;
    if (fLocation == ieTBitmap) fLocation = ieMemory;
    if (fLocation == ieFile && size <= fMinFileSize) fLocation = ieMemory;
    if (fLocation == ieMemory && size > fMinFileSize) fLocation = ieFile;

    if (fLocation == ieFile) {
        if (uint8_t* map = IEMapTempFile(size_t(size))) {
            fMemory = map;
            fMappedLength = size_t(size);
            return true;
        }
        fLocation = ieMemory;
    }
    // A system with virtual memory gives one block or nothing; splitting into fragments
    // would not find memory that one block could not, so a refused block goes to disk.
    TIEHeapBlock b = IEAllocAligned(size_t(size));
    if (b.Raw) {
        fMemory = b.Aligned;
        fRealMemory = b.Raw;
        return true;
    }
    if (IEGlobalSettings().AutoLocateOnDisk) {
        if (uint8_t* map = IEMapTempFile(size_t(size))) {
            fLocation = ieFile;
            fMemory = map;
            fMappedLength = size_t(size);
            return true;
        }
    }
    return false;
}

bool TIEBitmap::Allocate(int Width, int Height, TIEPixelFormat Format) {
    if (Width == fWidth && Height == fHeight && Format == fPixelFormat && fMemory &&
        !fEncapsulatedFromMemory) {
        Changed();
        return true;
    }
    FreeImage(true);
    if (Width <= 0 || Height <= 0 || Format == ienull || Format >= kPixelFormatCount) {
        Changed();
        return false;
    }
    fWidth = Width;
    fHeight = Height;
    fPixelFormat = Format;
    fBitCount = kPixelFormatBits[Format];
    fChannelCount = kPixelFormatChannels[Format];
    fRowLen = CalcRowLen(Width, Format, fBitAlignment);
    fOrigin = ieboBOTTOMLEFT;
    if (!AllocateStorage()) {
        FreeImage(true);
        Changed();
        return false;
    }
    if (Format == ie8p) fRGBPalette.assign(256, TRGB{});
    Changed();
    return true;
}

void TIEBitmap::FreeImage(bool FreeAlpha) {
    ReleaseStorage();
    fRGBPalette.clear();
    fWidth = fHeight = 0;
    fRowLen = 0;
    fBitCount = fChannelCount = 0;
    fPixelFormat = ienull;
    if (FreeAlpha) fAlphaChannel.reset();
}

void TIEBitmap::Clear() {
    fWidth = 0;
    fHeight = 0;
}

void TIEBitmap::SetLocation(TIELocation Value) {
    if (Value == fLocation) return;
    fLocation = Value;
}

uint8_t* TIEBitmap::GetScanLine(int Row) {
    if (fOrigin == ieboTOPLEFT) return fMemory + int64_t(Row) * fRowLen;
    return fMemory + int64_t(fHeight - 1 - Row) * fRowLen;
}

const uint8_t* TIEBitmap::GetScanLine(int Row) const {
    return const_cast<TIEBitmap*>(this)->GetScanLine(Row);
}

void TIEBitmap::Changed() {
    fModified = true;
    if (OnChanged) OnChanged(*this);
}

// ---- palette -----------------------------------------------------------------------------

TRGB TIEBitmap::GetPalette(int Index) const {
    if (Index < 0 || Index > 255 || size_t(Index) >= fRGBPalette.size()) return TRGB{};
    return fRGBPalette[size_t(Index)];
}

void TIEBitmap::SetPalette(int Index, TRGB Value) {
    if (Index < 0 || Index > 255 || size_t(Index) >= fRGBPalette.size()) return;
    fRGBPalette[size_t(Index)] = Value;
    Changed();
}

void TIEBitmap::SetPaletteUsed(int Value) { fPaletteUsed = std::clamp(Value, 0, 256); }

void TIEBitmap::CopyPaletteTo(TIEBaseBitmap& Dest) const {
    for (size_t i = 0; i < fRGBPalette.size(); ++i) Dest.SetPalette(int(i), fRGBPalette[i]);
    Dest.SetPaletteUsed(fPaletteUsed);
}

// ---- alpha channel -----------------------------------------------------------------------

TIEBitmap* TIEBitmap::GetAlphaChannel() {
    if (!fAlphaChannel) {
        auto a = std::make_unique<TIEBitmap>();
        a->fIsAlpha = true;
        a->fLocation = fLocation == ieTBitmap ? ieMemory : fLocation;
        a->fMinFileSize = fMinFileSize;
        if (fWidth > 0 && fHeight > 0 && a->Allocate(fWidth, fHeight, ie8g)) a->Fill(255);
        fAlphaChannel = std::move(a);
        Changed();
    }
    return fAlphaChannel.get();
}

void TIEBitmap::ReplaceAlphaChannel(std::unique_ptr<TIEBitmap> Channel) {
    fAlphaChannel = std::move(Channel);
    if (fAlphaChannel) fAlphaChannel->fIsAlpha = true;
    Changed();
}

std::unique_ptr<TIEBitmap> TIEBitmap::DetachAlphaChannel(bool CreateIfMissing) {
    if (!fAlphaChannel && CreateIfMissing) GetAlphaChannel();
    Changed();
    return std::move(fAlphaChannel);
}

}  // namespace tessaly

namespace tessaly {

void TIEBitmap::Fill(double Value) {
    if (IsEmpty()) return;
    const size_t rowBytes = size_t((int64_t(fWidth) * fBitCount + 7) / 8);
    bool full = false;
    for (int y = 0; y < fHeight; ++y) {
        uint8_t* row = GetScanLine(y);
        switch (fPixelFormat) {
            case ie1g:
                std::memset(row, Value != 0 ? 0xFF : 0x00, rowBytes);
                full = Value != 0;
                break;
            case ie8p:
            case ie8g: {
                uint8_t v = uint8_t(int64_t(Value));
                std::memset(row, v, rowBytes);
                full = v == 255;
                break;
            }
            case ie16g: {
                uint16_t v = uint16_t(int64_t(Value));
                auto* p = reinterpret_cast<uint16_t*>(row);
                std::fill(p, p + fWidth, v);
                full = v == 65535;
                break;
            }
            case ie32f: {
                float v = float(Value);
                auto* p = reinterpret_cast<float*>(row);
                std::fill(p, p + fWidth, v);
                full = v == 1.0f;
                break;
            }
            default: {
                uint32_t c = uint32_t(int64_t(Value));
                TRGB rgb{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
                full = rgb == TRGB{255, 255, 255};
                if (fPixelFormat == ie24RGB) {
                    auto* p = reinterpret_cast<TRGB*>(row);
                    std::fill(p, p + fWidth, rgb);
                } else {
                    for (int x = 0; x < fWidth; ++x) SetPixels(x, y, rgb);
                }
                break;
            }
        }
    }
    fFull = full;
    Changed();
}

}  // namespace tessaly

namespace tessaly {

static uint8_t GreyOf(TRGB c) {
    const TIEGlobalSettings& s = IEGlobalSettings();
    return uint8_t((c.r * s.RedToGrayCoef + c.g * s.GreenToGrayCoef + c.b * s.BlueToGrayCoef) /
                   100);
}

TRGB TIEBitmap::GetPixels(int x, int y) const {
    const uint8_t* row = GetScanLine(y);
    switch (fPixelFormat) {
        case ie1g: {
            uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            return TRGB{v, v, v};
        }
        case ie8p: return GetPalette(row[x]);
        case ie8g: return TRGB{row[x], row[x], row[x]};
        case ie16g: {
            uint8_t v = row[2 * x + 1];
            return TRGB{v, v, v};
        }
        case ie24RGB: return reinterpret_cast<const TRGB*>(row)[x];
        case ie32f: {
            float f;
            std::memcpy(&f, row + 4 * x, 4);
            uint8_t v = uint8_t(std::clamp(int(f * 255.0f), 0, 255));
            return TRGB{v, v, v};
        }
        case ieCMYK: {
            const uint8_t* p = row + 4 * x;
            return TRGB{uint8_t(p[3] * p[2] / 255), uint8_t(p[3] * p[1] / 255),
                        uint8_t(p[3] * p[0] / 255)};
        }
        case ie48RGB: {
            const uint8_t* p = row + 6 * x;
            return TRGB{p[5], p[3], p[1]};
        }
        case ie32RGB: {
            const uint8_t* p = row + 4 * x;
            return TRGB{p[0], p[1], p[2]};
        }
        default: return TRGB{};
    }
}

void TIEBitmap::SetPixels(int x, int y, TRGB c) {
    uint8_t* row = GetScanLine(y);
    switch (fPixelFormat) {
        case ie1g:
            if (c.r || c.g || c.b)
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            else
                row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
            break;
        case ie8g: row[x] = GreyOf(c); break;
        case ie16g: {
            uint16_t v = uint16_t(GreyOf(c) * 257);
            std::memcpy(row + 2 * x, &v, 2);
            break;
        }
        case ie24RGB: reinterpret_cast<TRGB*>(row)[x] = c; break;
        case ie32f: {
            float f = float(GreyOf(c)) / 255.0f;
            std::memcpy(row + 4 * x, &f, 4);
            break;
        }
        case ie48RGB: {
            uint16_t v[3] = {uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)};
            std::memcpy(row + 6 * x, v, 6);
            break;
        }
        case ie32RGB: {
            uint8_t* p = row + 4 * x;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 255;
            break;
        }
        default: break;  // ie8p: writing a colour does nothing; CMYK/Lab via conversions
    }
    fFull = false;
}

}  // namespace tessaly

namespace tessaly {

bool TIEBitmap::Allocate(int Width, int Height, TRGB FillColor, uint8_t AlphaValue) {
    if (!Allocate(Width, Height, ie24RGB)) return false;
    Fill(double((uint32_t(FillColor.b) << 16) | (uint32_t(FillColor.g) << 8) | FillColor.r));
    if (AlphaValue < 255) GetAlphaChannel()->Fill(AlphaValue);
    return true;
}

void TIEBitmap::SetWidth(int Value) {
    if (Value == fWidth || fPixelFormat == ienull) return;
    TIEBitmap old;
    SwitchTo(old);
    if (!Allocate(Value, old.fHeight, old.fPixelFormat)) return;
    const size_t n = size_t(std::min(fRowLen, old.fRowLen));
    for (int y = 0; y < fHeight; ++y) std::memcpy(GetScanLine(y), old.GetScanLine(y), n);
    fRGBPalette = old.fRGBPalette;
    fPaletteUsed = old.fPaletteUsed;
    if (old.fAlphaChannel) {
        old.fAlphaChannel->SetWidth(Value);
        fAlphaChannel = std::move(old.fAlphaChannel);
    }
    Changed();
}

void TIEBitmap::SetHeight(int Value) {
    if (Value == fHeight || fPixelFormat == ienull) return;
    TIEBitmap old;
    SwitchTo(old);
    if (!Allocate(old.fWidth, Value, old.fPixelFormat)) return;
    const int rows = std::min(fHeight, old.fHeight);
    for (int y = 0; y < rows; ++y) std::memcpy(GetScanLine(y), old.GetScanLine(y), size_t(fRowLen));
    fRGBPalette = old.fRGBPalette;
    fPaletteUsed = old.fPaletteUsed;
    if (old.fAlphaChannel) {
        old.fAlphaChannel->SetHeight(Value);
        fAlphaChannel = std::move(old.fAlphaChannel);
    }
    Changed();
}

void TIEBitmap::SwitchTo(TIEBitmap& Dest) {
    Dest.ReleaseStorage();
    Dest.fWidth = fWidth;
    Dest.fHeight = fHeight;
    Dest.fPixelFormat = fPixelFormat;
    Dest.fBitCount = fBitCount;
    Dest.fChannelCount = fChannelCount;
    Dest.fRowLen = fRowLen;
    Dest.fBitAlignment = fBitAlignment;
    Dest.fOrigin = fOrigin;
    Dest.fLocation = fLocation;
    Dest.fMemory = fMemory;
    Dest.fRealMemory = fRealMemory;
    Dest.fMappedLength = fMappedLength;
    Dest.fEncapsulatedFromMemory = fEncapsulatedFromMemory;
    Dest.fRGBPalette = std::move(fRGBPalette);
    Dest.fPaletteUsed = fPaletteUsed;
    Dest.fAlphaChannel = std::move(fAlphaChannel);
    Dest.fFull = fFull;
    fMemory = fRealMemory = nullptr;
    fMappedLength = 0;
    fEncapsulatedFromMemory = false;
    FreeImage(true);
    Dest.Changed();
    Changed();
}

static void CopyPixels(TIEBitmap& Dst, const TIEBitmap& Src) {
    const size_t n = size_t(std::min(Dst.RowLen(), Src.RowLen()));
    for (int y = 0; y < Src.Height(); ++y) std::memcpy(Dst.GetScanLine(y), Src.GetScanLine(y), n);
}

void TIEBitmap::AssignEx(const TIEBaseBitmap& Source, bool /*CopyParams*/) {
    if (&Source == this) return;
    const auto& src = static_cast<const TIEBitmap&>(Source);
    fBitAlignment = src.fBitAlignment;
    if (src.IsEmpty()) {
        FreeImage(true);
        Changed();
        return;
    }
    if (!Allocate(src.fWidth, src.fHeight, src.fPixelFormat)) return;
    CopyPixels(*this, src);
    fRGBPalette = src.fRGBPalette;
    fPaletteUsed = src.fPaletteUsed;
    fDefaultDitherMethod = src.fDefaultDitherMethod;
    fColorProfile = src.fColorProfile;
    fFull = src.fFull;
    if (src.fAlphaChannel) {
        GetAlphaChannel()->AssignEx(*src.fAlphaChannel, false);
        fAlphaChannel->fIsAlpha = true;
    } else {
        fAlphaChannel.reset();
    }
    Changed();
}

void TIEBitmap::AssignImage(const TIEBaseBitmap& Source) {
    if (&Source == this) return;
    const auto& src = static_cast<const TIEBitmap&>(Source);
    if (src.IsEmpty()) return;
    std::unique_ptr<TIEBitmap> alpha = std::move(fAlphaChannel);
    if (!Allocate(src.fWidth, src.fHeight, src.fPixelFormat)) return;
    CopyPixels(*this, src);
    fRGBPalette = src.fRGBPalette;
    fPaletteUsed = src.fPaletteUsed;
    fColorProfile = src.fColorProfile;
    fAlphaChannel = std::move(alpha);
    Changed();
}

}  // namespace tessaly
