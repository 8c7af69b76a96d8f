// TIEBitmap: the in-memory picture every other layer works on.
//
// Rows are reached through GetScanLine(row), row 0 being the top row, whatever the storage:
// one 64-byte-aligned memory block holding the bottom row first, a wrapped outside buffer
// (top-left origin) or, for pictures larger than fMinFileSize, an unlinked temporary file
// mapped into memory. Callers never assume two rows are adjacent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/icc.h"
#include "image/pixel_format.h"

namespace tessaly {

enum TIELocation : uint8_t { ieMemory = 0, ieFile = 1, ieTBitmap = 2 };
enum TIEBitmapOrigin : uint8_t { ieboBOTTOMLEFT = 0, ieboTOPLEFT = 1 };
enum TIEMemoryAllocator : uint8_t { iemaVCL = 0, iemaSystem = 1, iemaAuto = 2 };
enum TIEDitherMethod : uint8_t { ieOrdered = 0, ieThreshold = 1, ieDithering = 2 };
enum TIEHAlign : uint8_t { iehLeft = 0, iehCenter = 1, iehRight = 2 };
enum TIEVAlign : uint8_t { ievTop = 0, ievCenter = 1, ievBottom = 2 };
enum TIEDataAccessItem : uint8_t { iedRead = 1, iedWrite = 2 };

class TIEBitmap;

// A 1-bit or 8-bit mask carrying transparency into the GIF and PNG writers.
class TIEMask {
  public:
    TIEMask() = default;
    // Allocates a zeroed mask; BitsPerPixel is 1 or 8. Returns false on a bad size.
    bool AllocateBits(int Width, int Height, int BitsPerPixel);
    void Free();
    uint8_t* GetScanLine(int Row) { return fBits.data() + size_t(Row) * fRowlen; }
    const uint8_t* GetScanLine(int Row) const { return fBits.data() + size_t(Row) * fRowlen; }
    bool IsEmpty() const { return fBits.empty(); }

    int fWidth = 0;
    int fHeight = 0;
    int fBitsperpixel = 0;
    int64_t fRowlen = 0;
    bool fFull = false;

  private:
    std::vector<uint8_t> fBits;
};

// The abstract picture: rows, size, palette and assignment.
class TIEBaseBitmap {
  public:
    virtual ~TIEBaseBitmap() = default;
    virtual uint8_t* GetScanLine(int Row) = 0;
    virtual int GetBitCount() const = 0;
    virtual int GetHeight() const = 0;
    virtual int GetWidth() const = 0;
    virtual void SetWidth(int Value) = 0;
    virtual void SetHeight(int Value) = 0;
    virtual TIEPixelFormat GetPixelFormat() const = 0;
    virtual int64_t GetRowLen() const = 0;
    virtual TRGB* GetPaletteBuffer() = 0;
    virtual TRGB GetPalette(int Index) const = 0;
    virtual void SetPalette(int Index, TRGB Value) = 0;
    virtual int GetPaletteLength() const = 0;
    virtual int GetPaletteUsed() const = 0;
    virtual void SetPaletteUsed(int Value) = 0;
    virtual bool Allocate(int Width, int Height, TIEPixelFormat Format) = 0;
    virtual bool Allocate(int Width, int Height, TRGB FillColor, uint8_t AlphaValue) = 0;
    virtual void Assign(const TIEBaseBitmap& Source) = 0;
    virtual void AssignImage(const TIEBaseBitmap& Source) = 0;
    virtual void CopyPaletteTo(TIEBaseBitmap& Dest) const = 0;
};

class TIEBitmap final : public TIEBaseBitmap {
  public:
    // An empty picture (ienull, 0 x 0).
    TIEBitmap();
    // An allocated picture; not marked modified.
    TIEBitmap(int Width, int Height, TIEPixelFormat Format);
    ~TIEBitmap() override;
    TIEBitmap(const TIEBitmap&) = delete;
    TIEBitmap& operator=(const TIEBitmap&) = delete;

    // --- size and storage -------------------------------------------------------------
    // Makes the picture this size and format. Unchanged size and format keep the pixels.
    // Returns false (picture empty) when storage cannot be had or a dimension is not positive.
    bool Allocate(int Width, int Height, TIEPixelFormat Format) override;
    // Allocates ie24RGB filled with FillColor; AlphaValue below 255 fills the alpha channel.
    bool Allocate(int Width, int Height, TRGB FillColor, uint8_t AlphaValue) override;
    // Frees pixels, palette and storage (and the alpha channel with FreeAlpha): the picture
    // becomes ienull, 0 x 0.
    void FreeImage(bool FreeAlpha);
    // Empties the picture and frees its storage and alpha channel.
    void Clear();
    bool IsEmpty() const;

    int GetWidth() const override { return fWidth; }
    int GetHeight() const override { return fHeight; }
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    TIEPixelFormat GetPixelFormat() const override { return fPixelFormat; }
    TIEPixelFormat PixelFormat() const { return fPixelFormat; }
    int GetBitCount() const override { return fBitCount; }
    int BitCount() const { return fBitCount; }
    int ChannelCount() const { return fChannelCount; }
    int64_t GetRowLen() const override { return fRowLen; }
    int64_t RowLen() const { return fRowLen; }
    TIELocation Location() const { return fLocation; }
    void SetLocation(TIELocation Value);
    TIEBitmapOrigin Origin() const { return fOrigin; }
    int BitAlignment() const { return fBitAlignment; }
    // Changing the alignment of an allocated picture reallocates it and copies every row.
    void SetBitAlignment(int Bits);
    int64_t MinFileSize() const { return fMinFileSize; }
    void SetMinFileSize(int64_t Value) { fMinFileSize = Value; }
    TIEMemoryAllocator MemoryAllocator() const { return fMemoryAllocator; }
    void SetMemoryAllocator(TIEMemoryAllocator Value) { fMemoryAllocator = Value; }
    uint8_t Access() const { return fAccess; }
    void SetAccess(uint8_t Value) { fAccess = Value; }
    bool GetIsVirtual() const { return false; }

    // Keep the top-left common area; the alpha channel follows.
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    // Changes the canvas size without scaling; uncovered pixels get Background (in the
    // picture's own format, as for Fill), the alpha channel AlphaFill.
    void Resize(int NewWidth, int NewHeight, double Background, double AlphaFill, TIEHAlign HAlign,
                TIEVAlign VAlign);

    // --- rows and pixels --------------------------------------------------------------
    // Row 0 is the top row. The pointer is stable until the picture is reallocated.
    // Null for a row outside the picture or an empty picture.
    uint8_t* GetScanLine(int Row) override;
    const uint8_t* GetScanLine(int Row) const;
    uint8_t* GetRow(int Row) { return GetScanLine(Row); }
    void FreeRow(int /*Row*/) {}

    // One pixel as a colour, any format (out of range: black). Writing converts the colour to
    // the picture's format; an ie8p picture or a pixel out of range is left alone.
    TRGB GetPixels(int x, int y) const;
    void SetPixels(int x, int y, TRGB Value);
    bool GetPixels_ie1g(int x, int y) const;
    void SetPixels_ie1g(int x, int y, bool Value);
    uint8_t& Pixels_ie8(int x, int y) { return GetScanLine(y)[x]; }
    uint16_t& Pixels_ie16g(int x, int y) { return reinterpret_cast<uint16_t*>(GetScanLine(y))[x]; }
    float& Pixels_ie32f(int x, int y) { return reinterpret_cast<float*>(GetScanLine(y))[x]; }
    TCMYK& Pixels_ieCMYK(int x, int y) { return reinterpret_cast<TCMYK*>(GetScanLine(y))[x]; }
    TCIELab& Pixels_ieCIELab(int x, int y) { return reinterpret_cast<TCIELab*>(GetScanLine(y))[x]; }
    TRGB& Pixels_ie24RGB(int x, int y) { return reinterpret_cast<TRGB*>(GetScanLine(y))[x]; }
    TRGBA& Pixels_ie32RGB(int x, int y) { return reinterpret_cast<TRGBA*>(GetScanLine(y))[x]; }
    TRGB48& Pixels_ie48RGB(int x, int y) { return reinterpret_cast<TRGB48*>(GetScanLine(y))[x]; }
    TRGB* PPixels_ie24RGB(int x, int y) { return &Pixels_ie24RGB(x, y); }
    TRGBA* PPixels_ie32RGB(int x, int y) { return &Pixels_ie32RGB(x, y); }
    TRGB48* PPixels_ie48RGB(int x, int y) { return &Pixels_ie48RGB(x, y); }
    // The alpha channel value at (x, y); the channel is created on first use.
    uint8_t GetAlpha(int x, int y);
    void SetAlpha(int x, int y, uint8_t Value);

    // Fill: ie1g white when non-zero; ie8p/ie8g byte; ie16g word; ie24RGB 0x00BBGGRR;
    // ie32f the float; others through their colour conversion.
    void Fill(double Value);
    // fFull := every byte of every row (byte-aligned width) is 255.
    void SyncFull();
    bool IsGrayScale();
    bool IsAllBlack();
    bool IsBlank();

    // --- palette ----------------------------------------------------------------------
    TRGB* GetPaletteBuffer() override { return fRGBPalette.empty() ? nullptr : fRGBPalette.data(); }
    TRGB GetPalette(int Index) const override;
    void SetPalette(int Index, TRGB Value) override;
    int GetPaletteLength() const override { return int(fRGBPalette.size()); }
    int GetPaletteUsed() const override { return fPaletteUsed; }
    void SetPaletteUsed(int Value) override;
    void CopyPaletteTo(TIEBaseBitmap& Dest) const override;

    // --- alpha channel ----------------------------------------------------------------
    // Creates a channel filled with 255 when there is none.
    TIEBitmap* GetAlphaChannel();
    // The channel or null, never creating one.
    TIEBitmap* GetAlphaChannelOpt() const { return fAlphaChannel.get(); }
    bool HasAlphaChannel() const { return fAlphaChannel != nullptr; }
    // Frees the channel; with Merge an ie24RGB picture is first blended onto BackgroundColor.
    void RemoveAlphaChannel(bool Merge = false, TRGB BackgroundColor = TRGB{255, 255, 255});
    // Blends one ie24RGB row (Src) onto Background by its alpha row into Dst (may be Src):
    // out = bg + a' x (p - bg) div 256 with a' = a + a div 128, so alpha 0 gives the
    // background and alpha 255 the pixel itself.
    static void MergeAlphaRow(const uint8_t* Src, const uint8_t* Alpha, uint8_t* Dst, int Width,
                              TRGB Background);
    // Takes ownership of Channel and marks it as an alpha channel.
    void ReplaceAlphaChannel(std::unique_ptr<TIEBitmap> Channel);
    // Hands the channel to the caller and forgets it (creates one first with CreateIfMissing).
    std::unique_ptr<TIEBitmap> DetachAlphaChannel(bool CreateIfMissing);
    // Forces the channel to ie8g at the picture's size.
    void SyncAlphaChannel();
    bool IsAlpha() const { return fIsAlpha; }
    bool Full() const { return fFull; }
    void SetFull(bool Value) { fFull = Value; }

    void CopyFromTIEMask(const TIEMask* Mask);
    void CopyToTIEMask(TIEMask& Mask);

    // --- copy and conversion ----------------------------------------------------------
    void Assign(const TIEBaseBitmap& Source) override { AssignEx(Source, true); }
    void AssignEx(const TIEBaseBitmap& Source, bool CopyParams);
    // Pixels, palette and colour profile only; keeps this picture's alpha channel.
    void AssignImage(const TIEBaseBitmap& Source) override;
    // Converts the pixels in place; the alpha channel is untouched. An empty picture, ienull
    // or a failed allocation leave the picture as it was.
    void SetPixelFormat(TIEPixelFormat Value);
    // Moves the whole storage to Dest and leaves this picture empty.
    void SwitchTo(TIEBitmap& Dest);
    // Pushes the current storage on a stack and continues on a full copy of it.
    void SaveState();
    // Drops the current storage and continues on the last saved one (nothing when none).
    void RestoreState();
    // Wraps an outside buffer (never freed by the picture); with ieboTOPLEFT row 0 is at the
    // buffer's start, else at its end. Rows are CalcRowLen bytes apart.
    bool EncapsulateMemory(void* Buffer, int Width, int Height, TIEPixelFormat Format,
                           TIEBitmapOrigin Origin);
    // Allocates and copies row by row from an outside buffer whose rows are RowLen bytes
    // apart (RowLen <= 0: the picture's own row length).
    bool CopyFromMemory(const void* Buffer, int Width, int Height, TIEPixelFormat Format,
                        TIEBitmapOrigin Origin, int64_t RowLen);

    TIEDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
    void SetDefaultDitherMethod(TIEDitherMethod Value) { fDefaultDitherMethod = Value; }
    double BlackValue() const { return fBlackValue; }
    double WhiteValue() const { return fWhiteValue; }
    void SetBlackValue(double Value) { fBlackValue = Value; }
    void SetWhiteValue(double Value) { fWhiteValue = Value; }

    TIEICC& ColorProfile() { return fColorProfile; }
    const TIEICC& ColorProfile() const { return fColorProfile; }

    // Change notification: fModified := true, then OnChanged when set.
    void Changed();
    bool Modified() const { return fModified; }
    void SetModified(bool Value) { fModified = Value; }
    std::function<void(TIEBitmap&)> OnChanged;

    // Row length in bytes for a width, format and bit alignment.
    static int64_t CalcRowLen(int Width, TIEPixelFormat Format, int BitAlignment = 32);

  private:
    bool AllocateStorage();
    void ReleaseStorage();
    void ResetImage(bool FreeAlpha);
    // Frees everything, then takes the size, format, row length and origin of a new picture
    // without storage. False (picture empty) for a bad size or format.
    bool SetGeometry(int Width, int Height, TIEPixelFormat Format, TIEBitmapOrigin Origin);
    // Bytes of one row that hold pixels (the row length without its padding).
    size_t PixelBytes() const { return size_t((int64_t(fWidth) * fBitCount + 7) / 8); }
    void ConvertPixelFormat(TIEPixelFormat Value);

    int fWidth = 0;
    int fHeight = 0;
    TIEPixelFormat fPixelFormat = ienull;
    int fBitCount = 0;
    int fChannelCount = 0;
    int64_t fRowLen = 0;
    int fBitAlignment = 32;
    std::vector<TRGB> fRGBPalette;
    int fPaletteUsed = 256;
    std::unique_ptr<TIEBitmap> fAlphaChannel;
    bool fIsAlpha = false;
    bool fFull = false;
    TIELocation fLocation = ieFile;
    TIEBitmapOrigin fOrigin = ieboBOTTOMLEFT;
    TIEMemoryAllocator fMemoryAllocator = iemaAuto;
    int64_t fMinFileSize = 0;
    double fBlackValue = 0;
    double fWhiteValue = 0;
    TIEDitherMethod fDefaultDitherMethod = ieThreshold;
    uint8_t fAccess = iedRead | iedWrite;
    uint8_t* fMemory = nullptr;      // aligned start of the pixel block (or the mapping)
    uint8_t* fRealMemory = nullptr;  // raw start of an owned heap block
    size_t fMappedLength = 0;        // length of the file mapping, 0 for memory blocks
    bool fEncapsulatedFromMemory = false;
    bool fModified = false;
    TIEICC fColorProfile;
    std::vector<std::unique_ptr<TIEBitmap>> fStateStack;
};

}  // namespace tessaly
