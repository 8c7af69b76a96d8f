/*
 * Keeps a picture as rows of pixels in one of three kinds of storage: an aligned heap block it
 * owns, a mapped temporary file, or a caller's buffer it only points at. SetGeometry records size
 * and format and AllocateStorage then picks and obtains the storage. Size changes, alignment
 * changes and state saving all work by moving the whole picture into a temporary bitmap with
 * SwitchTo, allocating again and copying rows back. The alpha channel is a separate owned 8-bit
 * bitmap, created on first use. fFull records that every pixel is at its maximum, and Changed
 * marks the bitmap modified after each change. TIEMask is a plain 1- or 8-bit buffer that pixels
 * are copied to and from.
 */
#include "image/bitmap.h"

#include <algorithm>
#include <cstring>

#include "image/global_settings.h"
#include "image/pixel_convert.h"
#include "image/storage.h"

namespace tessaly {

// Size in bytes above which a picture goes to a mapped temporary file. A non-negative
// DefMinFileSize setting wins. Otherwise it is physical memory divided by 1.1 (8 GiB gives about
// 7.27 GiB), or 33554432 bytes when the memory size is not known.
static int64_t DefaultMinFileSize() {
    const TIEGlobalSettings& s = IEGlobalSettings();
    if (s.DefMinFileSize >= 0) return s.DefMinFileSize;
    int64_t mem = IEPhysicalMemory();
    return mem > 0 ? int64_t(double(mem) / 1.1) : 33554432;
}

// ---- TIEMask -----------------------------------------------------------------------------

bool TIEMask::AllocateBits(int Width, int Height, int BitsPerPixel) {
    // Freeing first means a refused request leaves the mask empty, not holding its old size.
    Free();
    if (Width <= 0 || Height <= 0 || (BitsPerPixel != 1 && BitsPerPixel != 8)) return false;
    fWidth = Width;
    fHeight = Height;
    fBitsperpixel = BitsPerPixel;
    // 1-bit rows round up to whole bytes (width 10 gives 2 bytes); 8-bit rows are exactly Width
    // bytes, with no further padding.
    fRowlen = BitsPerPixel == 1 ? (int64_t(Width) + 7) / 8 : Width;
    fBits.assign(size_t(fRowlen) * size_t(Height), 0);
    return true;
}

// shrink_to_fit gives the memory back, not just the length.
void TIEMask::Free() {
    fBits.clear();
    fBits.shrink_to_fit();
    fWidth = fHeight = fBitsperpixel = 0;
    fRowlen = 0;
    fFull = false;
}

// ---- construction and storage ------------------------------------------------------------

TIEBitmap::TIEBitmap() : fMinFileSize(DefaultMinFileSize()) {}

// Allocate calls Changed, so the flag is cleared afterwards: a freshly built picture does not
// count as modified. If Allocate fails, the bitmap stays empty.
TIEBitmap::TIEBitmap(int Width, int Height, TIEPixelFormat Format) : TIEBitmap() {
    Allocate(Width, Height, Format);
    fModified = false;
}

TIEBitmap::~TIEBitmap() { ReleaseStorage(); }

// Width 10 at 24 bits is 240 bits. With 32-bit alignment that is 8 words, so 32 bytes. With 16-bit
// alignment it is (16 + 239) / 16 = 15 units of 2 bytes, so 30. Alignments below 8 count as 8. A
// zero result (bad format or width) is what callers treat as failure.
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

// A caller's buffer is neither unmapped nor freed, because for it fRealMemory is null and
// fMappedLength is 0. The geometry fields are left as they are.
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

// A picture of 8000 x 6000 at 24 bits is 144,000,000 bytes. With the 32 MiB default threshold it
// goes to a file even when memory was asked for, while a file picture at or under the threshold is
// moved to memory.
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
        // A temporary file that cannot be mapped falls back to the heap.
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
    // A refused heap block goes to disk only when AutoLocateOnDisk is set; otherwise the
    // allocation fails.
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
    // Same size, format and row length on storage the bitmap owns reuses the buffer, with its
    // pixels and alpha channel kept as they are. A caller's buffer is excluded so the bitmap gets
    // storage of its own. Every other path passes through ResetImage(true) and loses the alpha
    // channel.
    if (Width == fWidth && Height == fHeight && Format == fPixelFormat && fMemory &&
        !fEncapsulatedFromMemory && fRowLen == CalcRowLen(Width, Format, fBitAlignment)) {
        Changed();
        return true;
    }
    if (!SetGeometry(Width, Height, Format, ieboBOTTOMLEFT)) {
        Changed();
        return false;
    }
    // A storage failure leaves the bitmap empty, and Changed still runs so observers see the loss.
    if (!AllocateStorage()) {
        ResetImage(true);
        Changed();
        return false;
    }
    // A palette picture starts with 256 black entries; fPaletteUsed is not touched.
    if (Format == ie8p) fRGBPalette.assign(256, TRGB{});
    Changed();
    return true;
}

// Resets first, so even a refused geometry leaves an empty bitmap without its alpha channel. No
// storage is obtained here; Allocate or EncapsulateMemory must follow. The test keeps Height x
// rowLen at or under INT64_MAX / 2.
bool TIEBitmap::SetGeometry(int Width, int Height, TIEPixelFormat Format, TIEBitmapOrigin Origin) {
    ResetImage(true);
    const int64_t rowLen = CalcRowLen(Width, Format, fBitAlignment);
    // Width x height x row length must fit the address space; a picture that does not is
    // refused like any other allocation failure.
    if (Width <= 0 || Height <= 0 || Format == ienull || Format >= kPixelFormatCount ||
        rowLen <= 0 || rowLen > INT64_MAX / 2 / Height)
        return false;
    fWidth = Width;
    fHeight = Height;
    fPixelFormat = Format;
    fBitCount = kPixelFormatBits[Format];
    fChannelCount = kPixelFormatChannels[Format];
    fRowLen = rowLen;
    fOrigin = Origin;
    return true;
}

// fLocation, fBitAlignment, fMinFileSize and fPaletteUsed survive a reset. No Changed is called
// here; the callers do it.
void TIEBitmap::ResetImage(bool FreeAlpha) {
    ReleaseStorage();
    fRGBPalette.clear();
    fWidth = fHeight = 0;
    fRowLen = 0;
    fBitCount = fChannelCount = 0;
    fPixelFormat = ienull;
    fOrigin = ieboBOTTOMLEFT;
    fFull = false;
    if (FreeAlpha) fAlphaChannel.reset();
}

void TIEBitmap::FreeImage(bool FreeAlpha) {
    ResetImage(FreeAlpha);
    Changed();
}

void TIEBitmap::Clear() { FreeImage(true); }

// Only records the wish; existing storage is not moved until the next AllocateStorage.
void TIEBitmap::SetLocation(TIELocation Value) {
    if (Value == fLocation) return;
    fLocation = Value;
}

// Row 0 is the top in both origins. With a bottom-left origin and height 4, row 0 lives at offset
// 3 x fRowLen. With no storage, or a row out of range, it returns null.
uint8_t* TIEBitmap::GetScanLine(int Row) {
    if (!fMemory || Row < 0 || Row >= fHeight) return nullptr;
    if (fOrigin == ieboTOPLEFT) return fMemory + int64_t(Row) * fRowLen;
    return fMemory + int64_t(fHeight - 1 - Row) * fRowLen;
}

const uint8_t* TIEBitmap::GetScanLine(int Row) const {
    return const_cast<TIEBitmap*>(this)->GetScanLine(Row);
}

// Every change goes through here: it sets the modified flag and calls the OnChanged handler when
// one is set.
void TIEBitmap::Changed() {
    fModified = true;
    if (OnChanged) OnChanged(*this);
}

// ---- palette -----------------------------------------------------------------------------

TRGB TIEBitmap::GetPalette(int Index) const {
    // Out-of-range indexes read black. A non-palette bitmap has an empty palette, so every index
    // reads black.
    if (Index < 0 || Index > 255 || size_t(Index) >= fRGBPalette.size()) return TRGB{};
    return fRGBPalette[size_t(Index)];
}

void TIEBitmap::SetPalette(int Index, TRGB Value) {
    if (Index < 0 || Index > 255 || size_t(Index) >= fRGBPalette.size()) return;
    fRGBPalette[size_t(Index)] = Value;
    Changed();
}

// Clamped to the 256 entries a palette can have: 300 becomes 256, and -1 becomes 0.
void TIEBitmap::SetPaletteUsed(int Value) {
    fPaletteUsed = std::clamp(Value, 0, 256);
    Changed();
}

// A TIEBitmap destination ignores indexes beyond its own palette size, so only a palette
// destination takes the colours.
void TIEBitmap::CopyPaletteTo(TIEBaseBitmap& Dest) const {
    for (size_t i = 0; i < fRGBPalette.size(); ++i) Dest.SetPalette(int(i), fRGBPalette[i]);
    Dest.SetPaletteUsed(fPaletteUsed);
}

// ---- alpha channel -----------------------------------------------------------------------

TIEBitmap* TIEBitmap::GetAlphaChannel() {
    // Created on first request as an opaque (255) 8-bit channel of the picture's size. For an
    // empty picture it stays empty until SyncAlphaChannel sizes it. ieTBitmap location is not
    // passed on.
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

// Takes ownership; a null channel removes the alpha.
void TIEBitmap::ReplaceAlphaChannel(std::unique_ptr<TIEBitmap> Channel) {
    fAlphaChannel = std::move(Channel);
    if (fAlphaChannel) fAlphaChannel->fIsAlpha = true;
    Changed();
}

// Ownership goes to the caller, and the bitmap is left without a channel.
std::unique_ptr<TIEBitmap> TIEBitmap::DetachAlphaChannel(bool CreateIfMissing) {
    if (!fAlphaChannel && CreateIfMissing) GetAlphaChannel();
    std::unique_ptr<TIEBitmap> a = std::move(fAlphaChannel);
    Changed();
    return a;
}

// Worked example with a white background (255) and black source (0). Alpha 255 gives a = 256 and
// 255 + 256 x (-255) / 256 = 0. Alpha 128 gives a = 129 and 255 - 32895 / 256 = 255 - 128 = 127.
// Src and Dst may be the same row, since each byte is read before it is written.
void TIEBitmap::MergeAlphaRow(const uint8_t* Src, const uint8_t* Alpha, uint8_t* Dst, int Width,
                              TRGB Background) {
    // Weighting by a / 256 alone would leave opaque pixels one step short of their colour
    // (opaque black on white became 1); a + a div 128 maps 255 to 256 and keeps 0 at 0.
    const int bg[3] = {Background.b, Background.g, Background.r};
    for (int x = 0; x < Width; ++x) {
        const int a = Alpha[x] + (Alpha[x] >> 7);
        for (int c = 0; c < 3; ++c) {
            const int i = 3 * x + c;
            Dst[i] = uint8_t(bg[c] + (a * (Src[i] - bg[c])) / 256);
        }
    }
}

// Merging is done only for 24-bit RGB with a same-sized 8-bit channel. In every other case the
// channel is dropped without touching the colours.
void TIEBitmap::RemoveAlphaChannel(bool Merge, TRGB BackgroundColor) {
    if (!fAlphaChannel) return;
    if (Merge && fPixelFormat == ie24RGB && fAlphaChannel->fPixelFormat == ie8g &&
        fAlphaChannel->fWidth == fWidth && fAlphaChannel->fHeight == fHeight) {
        for (int y = 0; y < fHeight; ++y) {
            uint8_t* p = GetScanLine(y);
            MergeAlphaRow(p, fAlphaChannel->GetScanLine(y), p, fWidth, BackgroundColor);
        }
    }
    fAlphaChannel.reset();
    Changed();
}

// Brings the channel into line with the picture: an empty channel becomes opaque at the picture's
// size, and a channel of another size is resampled. With source height 2 and picture height 4,
// rows 0-3 read source rows 0, 0, 1, 1.
void TIEBitmap::SyncAlphaChannel() {
    if (!fAlphaChannel) return;
    TIEBitmap& a = *fAlphaChannel;
    a.fIsAlpha = true;
    if (IsEmpty()) return;
    if (a.IsEmpty()) {
        if (a.Allocate(fWidth, fHeight, ie8g)) a.Fill(255);
    } else {
        a.SetPixelFormat(ie8g);
        if (a.fWidth != fWidth || a.fHeight != fHeight) {
            // Nearest-neighbour resampling keeps the channel's values as they are.
            TIEBitmap s;
            // SwitchTo moves the old pixels into s and empties the channel, so Allocate lays out
            // fresh storage. If that fails, the channel stays empty and Changed is not called.
            a.SwitchTo(s);
            if (!a.Allocate(fWidth, fHeight, ie8g)) return;
            for (int y = 0; y < fHeight; ++y) {
                const uint8_t* sr = s.GetScanLine(int(int64_t(y) * s.fHeight / fHeight));
                uint8_t* dr = a.GetScanLine(y);
                for (int x = 0; x < fWidth; ++x) dr[x] = sr[int64_t(x) * s.fWidth / fWidth];
            }
        }
    }
    Changed();
}

// A null or empty mask fills the current pixels with 255. Otherwise the bitmap is reshaped to the
// mask, 1-bit or 8-bit. Only the shorter of the two row lengths is copied, since bitmap rows may
// carry alignment padding. An alpha channel is then widened to ie8g.
void TIEBitmap::CopyFromTIEMask(const TIEMask* Mask) {
    if (!Mask || Mask->IsEmpty()) {
        Fill(255);
    } else {
        if (!Allocate(Mask->fWidth, Mask->fHeight, Mask->fBitsperpixel == 1 ? ie1g : ie8g)) return;
        const size_t n = size_t(std::min<int64_t>(Mask->fRowlen, fRowLen));
        for (int y = 0; y < fHeight; ++y) std::memcpy(GetScanLine(y), Mask->GetScanLine(y), n);
        fFull = Mask->fFull;
    }
    if (fIsAlpha && fPixelFormat != ie8g && !IsEmpty()) SetPixelFormat(ie8g);
    Changed();
}

// Only grey formats can become a mask; any other format leaves Mask untouched.
void TIEBitmap::CopyToTIEMask(TIEMask& Mask) {
    if (fPixelFormat != ie1g && fPixelFormat != ie8g) return;
    if (!Mask.AllocateBits(fWidth, fHeight, fPixelFormat == ie1g ? 1 : 8)) return;
    const size_t n = size_t(std::min<int64_t>(Mask.fRowlen, fRowLen));
    for (int y = 0; y < fHeight; ++y) std::memcpy(Mask.GetScanLine(y), GetScanLine(y), n);
    Mask.fFull = fFull;
}

// Reading alpha creates an opaque channel when there is none, so this call allocates memory and
// returns 255.
uint8_t TIEBitmap::GetAlpha(int x, int y) {
    TIEBitmap* a = GetAlphaChannel();
    const uint8_t* row = a->GetScanLine(y);
    return row && x >= 0 && x < a->fWidth ? row[x] : 255;
}

void TIEBitmap::SetAlpha(int x, int y, uint8_t Value) {
    TIEBitmap* a = GetAlphaChannel();
    uint8_t* row = a->GetScanLine(y);
    if (!row || x < 0 || x >= a->fWidth) return;
    row[x] = Value;
    // A value below 255 clears the fully-opaque flag. Writing 255 never sets it again; SyncFull
    // must recompute it.
    if (Value < 255) a->fFull = false;
}

}  // namespace tessaly

namespace tessaly {

// ---- filling and whole-picture tests -----------------------------------------------------

void TIEBitmap::Fill(double Value) {
    // Value is truncated to the format's type, so 300 on an 8-bit picture becomes 44. For colour
    // formats it is a colour 0x00BBGGRR. fFull becomes true only for the maximum value (any
    // non-zero value for 1-bit).
    if (IsEmpty()) return;
    const size_t rowBytes = PixelBytes();
    bool full = false;
    switch (fPixelFormat) {
        case ie1g:
            for (int y = 0; y < fHeight; ++y)
                std::memset(GetScanLine(y), Value != 0 ? 0xFF : 0x00, rowBytes);
            full = Value != 0;
            break;
        case ie8p:
        case ie8g: {
            const uint8_t v = uint8_t(int64_t(Value));
            for (int y = 0; y < fHeight; ++y) std::memset(GetScanLine(y), v, rowBytes);
            full = v == 255;
            break;
        }
        case ie16g: {
            const uint16_t v = uint16_t(int64_t(Value));
            for (int y = 0; y < fHeight; ++y) {
                uint8_t* p = GetScanLine(y);
                for (int x = 0; x < fWidth; ++x) std::memcpy(p + 2 * x, &v, 2);
            }
            full = v == 65535;
            break;
        }
        case ie32f: {
            const float v = float(Value);
            for (int y = 0; y < fHeight; ++y) {
                uint8_t* p = GetScanLine(y);
                for (int x = 0; x < fWidth; ++x) std::memcpy(p + 4 * x, &v, 4);
            }
            full = v == 1.0f;
            break;
        }
        default: {
            // The colour 0x00BBGGRR converted once to the format, then repeated.
            const uint32_t c = uint32_t(int64_t(Value));
            // For 0x0000FF, r is 255 and g and b are 0. SetPixels writes pixel (0,0) in the
            // format's own encoding, and those bytes (at most 8) are then repeated over every
            // pixel.
            const TRGB rgb{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
            SetPixels(0, 0, rgb);
            const size_t bpp = size_t(fBitCount / 8);
            uint8_t pixel[8];
            std::memcpy(pixel, GetScanLine(0), bpp);
            for (int y = 0; y < fHeight; ++y) {
                uint8_t* p = GetScanLine(y);
                for (int x = 0; x < fWidth; ++x) std::memcpy(p + bpp * size_t(x), pixel, bpp);
            }
            full = rgb == TRGB{255, 255, 255};
            break;
        }
    }
    fFull = full;
    Changed();
}

// The last byte of a 1-bit row holds padding bits that no pixel owns; they are ignored.
static uint8_t LastByteMask(int Width, int BitCount) {
    const int bits = int((int64_t(Width) * BitCount) % 8);
    return bits == 0 ? 0xFF : uint8_t(0xFF << (8 - bits));
}

// The flag is set only when every pixel byte is 255, with the padding bits of each row's last byte
// counted as set.
void TIEBitmap::SyncFull() {
    bool full = !IsEmpty();
    const size_t n = PixelBytes();
    const uint8_t mask = LastByteMask(fWidth, fBitCount);
    for (int y = 0; y < fHeight && full; ++y) {
        const uint8_t* p = GetScanLine(y);
        for (size_t i = 0; i + 1 < n && full; ++i) full = p[i] == 255;
        full = full && (p[n - 1] | uint8_t(~mask)) == 255;
    }
    fFull = full;
}

// Padding bits are ignored. A picture with no rows counts as all black.
bool TIEBitmap::IsAllBlack() {
    const size_t n = PixelBytes();
    const uint8_t mask = LastByteMask(fWidth, fBitCount);
    for (int y = 0; y < fHeight && n; ++y) {
        const uint8_t* p = GetScanLine(y);
        for (size_t i = 0; i + 1 < n; ++i)
            if (p[i]) return false;
        if (p[n - 1] & mask) return false;
    }
    return true;
}

// A 1-bit picture is blank when it is all black or all white. fFull is saved and restored so the
// test does not change the flag. Other formats compare every byte with the first, so a 24-bit
// picture whose every pixel is (10,20,30) is not blank.
bool TIEBitmap::IsBlank() {
    if (IsEmpty()) return true;
    if (fPixelFormat == ie1g) {
        if (IsAllBlack()) return true;
        const bool full = fFull;
        SyncFull();
        const bool white = fFull;
        fFull = full;
        return white;
    }
    const size_t n = PixelBytes();
    const uint8_t first = GetScanLine(0)[0];
    for (int y = 0; y < fHeight; ++y) {
        const uint8_t* p = GetScanLine(y);
        for (size_t i = 0; i < n; ++i)
            if (p[i] != first) return false;
    }
    return true;
}

// A palette picture checks only the first fPaletteUsed entries, so a used count of 0 answers true.
// Grey, CMYK, Lab and float formats answer true without looking at any pixel.
bool TIEBitmap::IsGrayScale() {
    switch (fPixelFormat) {
        case ie8p:
            for (int i = 0; i < std::min<int>(fPaletteUsed, int(fRGBPalette.size())); ++i) {
                const TRGB& c = fRGBPalette[size_t(i)];
                if (c.r != c.g || c.g != c.b) return false;
            }
            return true;
        case ie24RGB:
        case ie32RGB: {
            const int step = fPixelFormat == ie24RGB ? 3 : 4;
            for (int y = 0; y < fHeight; ++y) {
                const uint8_t* p = GetScanLine(y);
                for (int x = 0; x < fWidth; ++x, p += step)
                    if (p[0] != p[1] || p[1] != p[2]) return false;
            }
            return true;
        }
        case ie48RGB:
            for (int y = 0; y < fHeight; ++y) {
                const TRGB48* p = reinterpret_cast<const TRGB48*>(GetScanLine(y));
                for (int x = 0; x < fWidth; ++x)
                    if (p[x].r != p[x].g || p[x].g != p[x].b) return false;
            }
            return true;
        default:
            return true;
    }
}

}  // namespace tessaly

namespace tessaly {

// ---- single pixels -----------------------------------------------------------------------

TRGB TIEBitmap::GetPixels(int x, int y) const {
    // Converts one pixel to 8-bit RGB; an out-of-range pixel reads black. 16-bit samples take one
    // byte of each value; SetPixels stores grey x 257 (200 gives 0xC8C8), so both bytes agree.
    // Float 0.5 gives 127, and NaN or values at or below 0 give 0.
    const uint8_t* row = GetScanLine(y);
    if (!row || x < 0 || x >= fWidth) return TRGB{};
    switch (fPixelFormat) {
        case ie1g: {
            const uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            return TRGB{v, v, v};
        }
        case ie8p:
            return GetPalette(row[x]);
        case ie8g:
            return TRGB{row[x], row[x], row[x]};
        case ie16g: {
            const uint8_t v = row[2 * x + 1];
            return TRGB{v, v, v};
        }
        case ie24RGB:
            return reinterpret_cast<const TRGB*>(row)[x];
        case ie32f: {
            float f;
            std::memcpy(&f, row + 4 * x, 4);
            const uint8_t v = !(f > 0.0f) ? 0 : f >= 1.0f ? 255 : uint8_t(double(f) * 255.0);
            return TRGB{v, v, v};
        }
        case ieCMYK: {
            TRGB c;
            IECMYKToRGBRow(reinterpret_cast<const TCMYK*>(row + 4 * x), &c, 1);
            return c;
        }
        case ie48RGB: {
            const uint8_t* p = row + 6 * x;
            return CreateRGB(p[1], p[3], p[5]);
        }
        case ieCIELab: {
            const uint8_t* p = row + 3 * x;
            return IELabToRGB(TCIELab{p[0], int8_t(p[1]), int8_t(p[2])});
        }
        case ie32RGB: {
            const uint8_t* p = row + 4 * x;
            return TRGB{p[0], p[1], p[2]};
        }
        default:
            return TRGB{};
    }
}

// A palette picture cannot be written by colour and is skipped. Grey formats take IEGreyTruncated
// of the colour, and 16-bit channels store value x 257 so that 255 reaches 65535.
void TIEBitmap::SetPixels(int x, int y, TRGB c) {
    uint8_t* row = GetScanLine(y);
    if (!row || x < 0 || x >= fWidth) return;
    switch (fPixelFormat) {
        case ie1g:
            if (c.r || c.g || c.b)
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            else
                row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
            break;
        case ie8p:
            return;  // a colour has no index
        case ie8g:
            row[x] = IEGreyTruncated(c);
            break;
        case ie16g: {
            const uint16_t v = uint16_t(IEGreyTruncated(c) * 257);
            std::memcpy(row + 2 * x, &v, 2);
            break;
        }
        case ie24RGB:
            reinterpret_cast<TRGB*>(row)[x] = c;
            break;
        case ie32f: {
            const float f = float(IEGreyTruncated(c)) / 255.0f;
            std::memcpy(row + 4 * x, &f, 4);
            break;
        }
        case ieCMYK:
            IERGBToCMYKRow(&c, reinterpret_cast<TCMYK*>(row + 4 * x), 1);
            break;
        case ie48RGB: {
            const uint16_t v[3] = {uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)};
            std::memcpy(row + 6 * x, v, 6);
            break;
        }
        case ieCIELab: {
            const TCIELab lab = IERGBToLab(c);
            std::memcpy(row + 3 * x, &lab, 3);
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
        default:
            return;
    }
    // Any colour but white clears fFull; writing white never sets it.
    if (c != TRGB{255, 255, 255}) fFull = false;
}

bool TIEBitmap::GetPixels_ie1g(int x, int y) const {
    const uint8_t* row = GetScanLine(y);
    return row && x >= 0 && x < fWidth && (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void TIEBitmap::SetPixels_ie1g(int x, int y, bool Value) {
    uint8_t* row = GetScanLine(y);
    if (!row || x < 0 || x >= fWidth) return;
    if (Value) {
        row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    } else {
        row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        fFull = false;
    }
}

}  // namespace tessaly

namespace tessaly {

// ---- size, storage moves and copies ------------------------------------------------------

bool TIEBitmap::Allocate(int Width, int Height, TRGB FillColor, uint8_t AlphaValue) {
    // The colour is packed as 0x00BBGGRR for Fill, which unpacks it again. An alpha channel is
    // made only when AlphaValue is below 255.
    if (!Allocate(Width, Height, ie24RGB)) return false;
    Fill(double((uint32_t(FillColor.b) << 16) | (uint32_t(FillColor.g) << 8) | FillColor.r));
    if (AlphaValue < 255) GetAlphaChannel()->Fill(AlphaValue);
    return true;
}

// Copies the pixels [SrcX, SrcX + Count) of a row to DstX of another row of the same format.
static void CopyRowPixels(const uint8_t* Src, int SrcX, uint8_t* Dst, int DstX, int Count,
                          int BitCount) {
    // Formats with whole-byte pixels copy in one block. 1-bit pixels are copied bit by bit, most
    // significant bit first: pixel 9 is byte 1, mask 0x40.
    if (Count <= 0) return;
    if (BitCount % 8 == 0) {
        const size_t bpp = size_t(BitCount / 8);
        std::memcpy(Dst + size_t(DstX) * bpp, Src + size_t(SrcX) * bpp, size_t(Count) * bpp);
        return;
    }
    for (int i = 0; i < Count; ++i) {
        const int s = SrcX + i, d = DstX + i;
        const uint8_t m = uint8_t(0x80 >> (d & 7));
        if (Src[s >> 3] & (0x80 >> (s & 7)))
            Dst[d >> 3] |= m;
        else
            Dst[d >> 3] &= uint8_t(~m);
    }
}

// The alpha channel is held aside because SwitchTo and Allocate would drop it, and a failed
// allocation restores both. The leading bytes of each row are copied, so narrowing keeps the left
// part of the picture.
void TIEBitmap::SetWidth(int Value) {
    if (Value == fWidth || Value <= 0 || IsEmpty()) return;
    std::unique_ptr<TIEBitmap> alpha = std::move(fAlphaChannel);
    TIEBitmap old;
    SwitchTo(old);
    if (!Allocate(Value, old.fHeight, old.fPixelFormat)) {
        old.SwitchTo(*this);
        fAlphaChannel = std::move(alpha);
        return;
    }
    const size_t n = size_t(std::min(fRowLen, old.fRowLen));
    for (int y = 0; y < fHeight; ++y) std::memcpy(GetScanLine(y), old.GetScanLine(y), n);
    fRGBPalette = old.fRGBPalette;
    fPaletteUsed = old.fPaletteUsed;
    if (alpha) alpha->SetWidth(Value);
    fAlphaChannel = std::move(alpha);
    Changed();
}

// Rows are copied through GetScanLine, so shrinking keeps the top rows. A top-left picture comes
// back with a bottom-left origin, since Allocate always sets that, yet its visual order is kept.
void TIEBitmap::SetHeight(int Value) {
    if (Value == fHeight || Value <= 0 || IsEmpty()) return;
    std::unique_ptr<TIEBitmap> alpha = std::move(fAlphaChannel);
    TIEBitmap old;
    SwitchTo(old);
    if (!Allocate(old.fWidth, Value, old.fPixelFormat)) {
        old.SwitchTo(*this);
        fAlphaChannel = std::move(alpha);
        return;
    }
    const int rows = std::min(fHeight, old.fHeight);
    for (int y = 0; y < rows; ++y) std::memcpy(GetScanLine(y), old.GetScanLine(y), size_t(fRowLen));
    fRGBPalette = old.fRGBPalette;
    fPaletteUsed = old.fPaletteUsed;
    if (alpha) alpha->SetHeight(Value);
    fAlphaChannel = std::move(alpha);
    Changed();
}

// Align 0 places the old picture left or top, 1 centres it, and anything else places it right or
// bottom. Shrinking width 100 to 60 centred gives ox = -20, x0 = 0 and x1 = 60, so source columns
// 20-79 are copied. The alpha channel is resized the same way and filled with AlphaFill.
void TIEBitmap::Resize(int NewWidth, int NewHeight, double Background, double AlphaFill,
                       TIEHAlign HAlign, TIEVAlign VAlign) {
    if ((NewWidth == fWidth && NewHeight == fHeight) || NewWidth <= 0 || NewHeight <= 0 ||
        IsEmpty())
        return;
    auto offset = [](int oldSize, int newSize, int align) {
        return align == 0 ? 0 : align == 1 ? (newSize - oldSize) / 2 : newSize - oldSize;
    };
    const int ox = offset(fWidth, NewWidth, HAlign), oy = offset(fHeight, NewHeight, VAlign);
    TIEBitmap canvas;
    canvas.fBitAlignment = fBitAlignment;
    canvas.fMinFileSize = fMinFileSize;
    canvas.fLocation = fLocation == ieTBitmap ? ieMemory : fLocation;
    if (!canvas.Allocate(NewWidth, NewHeight, fPixelFormat)) return;
    canvas.fRGBPalette = fRGBPalette;
    canvas.fPaletteUsed = fPaletteUsed;
    canvas.Fill(Background);
    const int x0 = std::max(0, ox), x1 = std::min(NewWidth, ox + fWidth);
    const int y0 = std::max(0, oy), y1 = std::min(NewHeight, oy + fHeight);
    for (int y = y0; y < y1; ++y)
        CopyRowPixels(GetScanLine(y - oy), x0 - ox, canvas.GetScanLine(y), x0, x1 - x0, fBitCount);
    // The result is full only if the old picture and the background fill both were.
    const bool full = fFull && canvas.fFull;
    std::unique_ptr<TIEBitmap> alpha = std::move(fAlphaChannel);
    if (alpha) alpha->Resize(NewWidth, NewHeight, AlphaFill, 255, HAlign, VAlign);
    canvas.SwitchTo(*this);
    fFull = full;
    fAlphaChannel = std::move(alpha);
    Changed();
}

// Only multiples of 8 from 8 up are accepted. An empty bitmap just records the value; otherwise
// each row is re-laid at the new row length.
void TIEBitmap::SetBitAlignment(int Bits) {
    if (Bits < 8 || Bits % 8 != 0 || Bits == fBitAlignment) return;
    if (IsEmpty()) {
        fBitAlignment = Bits;
        return;
    }
    std::unique_ptr<TIEBitmap> alpha = std::move(fAlphaChannel);
    TIEBitmap old;
    SwitchTo(old);
    fBitAlignment = Bits;
    if (!Allocate(old.fWidth, old.fHeight, old.fPixelFormat)) {
        old.SwitchTo(*this);  // brings the old alignment back too
        fAlphaChannel = std::move(alpha);
        return;
    }
    const size_t n = std::min(PixelBytes(), old.PixelBytes());
    for (int y = 0; y < fHeight; ++y) std::memcpy(GetScanLine(y), old.GetScanLine(y), n);
    fRGBPalette = old.fRGBPalette;
    fPaletteUsed = old.fPaletteUsed;
    fFull = old.fFull;
    fAlphaChannel = std::move(alpha);
    Changed();
}

// Moves storage, geometry, palette, alpha channel and fFull to Dest, whose own storage is released
// first, and leaves this bitmap empty. fMinFileSize, fColorProfile, the dither method and fIsAlpha
// stay with each bitmap. The pointers are cleared before ResetImage so the moved block is not
// freed here.
void TIEBitmap::SwitchTo(TIEBitmap& Dest) {
    if (&Dest == this) return;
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
    ResetImage(true);
    Dest.Changed();
    Changed();
}

// Dst must already be at least Src's height. Each row copies the shorter of the two row lengths.
static void CopyPixels(TIEBitmap& Dst, const TIEBitmap& Src) {
    const size_t n = size_t(std::min(Dst.RowLen(), Src.RowLen()));
    for (int y = 0; y < Src.Height(); ++y) std::memcpy(Dst.GetScanLine(y), Src.GetScanLine(y), n);
}

// A full copy, including a copied alpha channel; CopyParams is not used. The static_cast requires
// Source to be a TIEBitmap. The alignment is copied before Allocate so the row lengths match. An
// empty source empties this bitmap.
void TIEBitmap::AssignEx(const TIEBaseBitmap& Source, bool /*CopyParams*/) {
    if (&Source == this) return;
    const auto& src = static_cast<const TIEBitmap&>(Source);
    fBitAlignment = src.fBitAlignment;
    if (src.IsEmpty()) {
        FreeImage(true);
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
        auto a = std::make_unique<TIEBitmap>();
        a->fMinFileSize = fMinFileSize;
        a->AssignEx(*src.fAlphaChannel, false);
        a->fIsAlpha = true;
        fAlphaChannel = std::move(a);
    } else {
        fAlphaChannel.reset();
    }
    Changed();
}

// Copies pixels, palette and profile but keeps this bitmap's own alpha channel. An empty source
// leaves everything unchanged.
void TIEBitmap::AssignImage(const TIEBaseBitmap& Source) {
    if (&Source == this) return;
    const auto& src = static_cast<const TIEBitmap&>(Source);
    if (src.IsEmpty()) return;
    std::unique_ptr<TIEBitmap> alpha = std::move(fAlphaChannel);
    if (!Allocate(src.fWidth, src.fHeight, src.fPixelFormat)) {
        fAlphaChannel = std::move(alpha);
        return;
    }
    CopyPixels(*this, src);
    fRGBPalette = src.fRGBPalette;
    fPaletteUsed = src.fPaletteUsed;
    fColorProfile = src.fColorProfile;
    fFull = src.fFull;
    fAlphaChannel = std::move(alpha);
    Changed();
}

// The current storage moves onto the stack and a copy is assigned back, so work continues on the
// copy while the original stays intact.
void TIEBitmap::SaveState() {
    auto saved = std::make_unique<TIEBitmap>();
    saved->fMinFileSize = fMinFileSize;
    saved->fColorProfile = fColorProfile;
    saved->fDefaultDitherMethod = fDefaultDitherMethod;
    SwitchTo(*saved);
    AssignEx(*saved, true);
    fStateStack.push_back(std::move(saved));
}

// Brings the saved storage back, discarding the current pixels; with an empty stack nothing
// happens.
void TIEBitmap::RestoreState() {
    if (fStateStack.empty()) return;
    std::unique_ptr<TIEBitmap> saved = std::move(fStateStack.back());
    fStateStack.pop_back();
    saved->SwitchTo(*this);
    fColorProfile = saved->fColorProfile;
    fDefaultDitherMethod = saved->fDefaultDitherMethod;
    Changed();
}

// Uses the caller's buffer in place, rows fRowLen apart at the current alignment. ReleaseStorage
// never frees it, so the caller must keep it alive for as long as the bitmap points at it. A null
// buffer empties the bitmap.
bool TIEBitmap::EncapsulateMemory(void* Buffer, int Width, int Height, TIEPixelFormat Format,
                                  TIEBitmapOrigin Origin) {
    if (!Buffer) {
        ResetImage(true);
        Changed();
        return false;
    }
    if (!SetGeometry(Width, Height, Format, Origin)) {
        Changed();
        return false;
    }
    fLocation = ieMemory;
    fMemory = static_cast<uint8_t*>(Buffer);
    fEncapsulatedFromMemory = true;
    if (Format == ie8p) fRGBPalette.assign(256, TRGB{});
    Changed();
    return true;
}

// A RowLen of 0 or less means the source rows are fRowLen apart. With a bottom-left origin, the
// first source row is the bottom one: at height 3, y = 0 reads source row 2.
bool TIEBitmap::CopyFromMemory(const void* Buffer, int Width, int Height, TIEPixelFormat Format,
                               TIEBitmapOrigin Origin, int64_t RowLen) {
    if (!Buffer) return false;
    if (!Allocate(Width, Height, Format)) return false;
    const int64_t srcLen = RowLen > 0 ? RowLen : fRowLen;
    const size_t n = size_t(std::min(srcLen, fRowLen));
    const auto* base = static_cast<const uint8_t*>(Buffer);
    for (int y = 0; y < fHeight; ++y) {
        const int64_t row = Origin == ieboTOPLEFT ? y : fHeight - 1 - y;
        std::memcpy(GetScanLine(y), base + row * srcLen, n);
    }
    Changed();
    return true;
}

}  // namespace tessaly
