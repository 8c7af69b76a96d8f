#include "codecs/pcx/pcx_codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "image/global_settings.h"
#include "image/pixel_convert.h"
#include "image/quantizer.h"
#include "io/byte_writer.h"

namespace tessaly {
namespace {

// The layouts the reader decodes.
enum class TLayout {
    Mono,     // 1 plane of 1 bit: black and white
    Indexed,  // 1 plane of 2, 4 or 8 bits: an index per pixel
    Planar,   // 2 to 4 planes of 1 bit: bit x of plane p adds 2^p to pixel x's index
    RGB,      // 3 planes of 8 bits
    RGBA,     // 4 planes of 8 bits
    None
};

TLayout LayoutOf(int Bits, int Planes) {
    if (Planes == 1) return Bits == 1 ? TLayout::Mono : TLayout::Indexed;
    if (Bits == 1 && Planes >= 2 && Planes <= 4) return TLayout::Planar;
    if (Bits == 8 && Planes == 3) return TLayout::RGB;
    if (Bits == 8 && Planes == 4) return TLayout::RGBA;
    return TLayout::None;
}

uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Bytes of run-length or plain data, handed out one plane row at a time. A run may reach
// past the end of a plane row; its remainder starts the next one.
class TPlaneRowSource {
  public:
    TPlaneRowSource(std::span<const uint8_t> Data, bool RLE) : fData(Data), fRLE(RLE) {}

    // Fills Row; false when the data end first (the rest of Row is then 0).
    bool Next(std::span<uint8_t> Row) {
        size_t i = 0;
        if (!fRLE) {
            const size_t n = std::min(Row.size(), fData.size() - fPos);
            std::memcpy(Row.data(), fData.data() + fPos, n);
            fPos += n;
            i = n;
        } else {
            while (i < Row.size()) {
                if (fRunLeft > 0) {
                    const size_t n = std::min(Row.size() - i, fRunLeft);
                    std::memset(Row.data() + i, fRunValue, n);
                    fRunLeft -= n;
                    i += n;
                    continue;
                }
                if (fPos >= fData.size()) break;
                const uint8_t b = fData[fPos++];
                if (b >= 0xC0) {
                    if (fPos >= fData.size()) break;
                    fRunValue = fData[fPos++];
                    fRunLeft = b & 0x3F;
                } else {
                    Row[i++] = b;
                }
            }
        }
        if (i < Row.size()) {
            std::memset(Row.data() + i, 0, Row.size() - i);
            return false;
        }
        return true;
    }

  private:
    std::span<const uint8_t> fData;
    bool fRLE;
    size_t fPos = 0;
    size_t fRunLeft = 0;
    uint8_t fRunValue = 0;
};

TRGB PaletteEntry(const uint8_t* RedGreenBlue) {
    return TRGB{RedGreenBlue[2], RedGreenBlue[1], RedGreenBlue[0]};
}

}  // namespace

bool ReadPCXHeader(TIEByteReader& R, TPCXHeader& H) {
    uint8_t b[kPCXHeaderSize];
    if (!R.Read(b, sizeof b)) return false;
    H.Manufacturer = b[0];
    H.Version = b[1];
    H.Encoding = b[2];
    H.BitsPerPixel = b[3];
    H.XMin = GetLE16(b + 4);
    H.YMin = GetLE16(b + 6);
    H.XMax = GetLE16(b + 8);
    H.YMax = GetLE16(b + 10);
    H.HorizontalDpi = GetLE16(b + 12);
    H.VerticalDpi = GetLE16(b + 14);
    std::memcpy(H.Palette.data(), b + 16, 48);
    H.Planes = b[65];
    H.BytesPerLine = GetLE16(b + 66);
    H.PaletteInfo = GetLE16(b + 68);
    return true;
}

namespace {

// One PCX picture being read: the header, the palette and the layout of the planes. Each step
// fails through IEFail and returns false.
class TPCXReader {
  public:
    TPCXReader(TIEStream& Stream, int64_t DataSize, TIEBitmap& Bitmap, TIOParams& Params,
               TProgressRec& Progress, TIERowSink* Sink)
        : fBitmap(Bitmap),
          fParams(Params),
          fProgress(Progress),
          R(Stream, Stream.Position(), DataSize),
          fSink(Sink) {}

    bool ReadHeader();
    bool ReadPalette();
    void DescribePicture();
    bool ReadPixelData();
    bool AllocatePicture(std::unique_ptr<TIEMask>* AlphaMask);
    bool ReadRows(std::unique_ptr<TIEMask>* AlphaMask);

  private:
    // The planes of one row into picture row Y at Dst (and the fourth plane into the mask).
    void ConvertRow(int Y, uint8_t* Dst);
    uint8_t* Plane(int P) { return fRow.data() + size_t(P) * size_t(h.BytesPerLine); }

    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;
    TIEByteReader R;
    TIERowSink* fSink;
    bool fStreamed = false;  // the rows go to fSink

    TPCXHeader h;
    int fBits = 0, fPlanes = 0;
    TLayout fLayout = TLayout::None;
    int64_t fNeedBytes = 0;  // bytes of a row of one plane, without padding
    int fWidth = 0, fHeight = 0;
    std::array<TRGB, 256> fPalette{};
    std::vector<uint8_t> fData;
    std::vector<uint8_t> fRow;  // one row of every plane, BytesPerLine bytes each
    std::unique_ptr<TIEMask> fMask;
    bool fAnyTransparent = false, fAnyOpaque = false;
};

// The header, checked: a layout this reader decodes and rows that hold the width.
bool TPCXReader::ReadHeader() {
    if (!ReadPCXHeader(R, h)) return IEFailShort(fProgress, "PCX", R, "header of 128 bytes");
    if (h.Manufacturer != kPCXManufacturer)
        return IEFail(fProgress, "PCX: manufacturer byte ", int(h.Manufacturer), " is not 10");
    if (h.Encoding > 1) return IEFail(fProgress, "PCX: encoding ", int(h.Encoding), " is unknown");
    const int bits = h.BitsPerPixel, planes = h.Planes;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
        return IEFail(fProgress, "PCX: ", bits, " bits per pixel are not supported");
    fBits = bits, fPlanes = planes;
    fLayout = LayoutOf(bits, planes);
    if (fLayout == TLayout::None)
        return IEFail(fProgress, "PCX: ", planes, " planes of ", bits,
                      " bits per pixel are not supported");
    if (h.XMax < h.XMin || h.YMax < h.YMin)
        return IEFail(fProgress, "PCX: picture box (", h.XMin, ",", h.YMin, ")-(", h.XMax, ",",
                      h.YMax, ") is empty");
    const int64_t width = int64_t(h.XMax) - h.XMin + 1, height = int64_t(h.YMax) - h.YMin + 1;
    fNeedBytes = *IERowBytes(width, bits);
    if (h.BytesPerLine < fNeedBytes)
        return IEFail(fProgress, "PCX: ", h.BytesPerLine, " bytes per line cannot hold ", width,
                      " pixels of ", bits, " bits (", fNeedBytes, " bytes)");
    // Held as bilevel, palette or RGB; with a sink, the path is chosen (and the budget
    // checked) once the data are read.
    const int64_t heldBits = bits * planes <= 1 ? 1 : bits * planes <= 8 ? 8 : 24;
    if (!(fSink ? IECheckImageSize(fProgress, width, height)
                : IECheckLoadBudget(fProgress, {width, height, heldBits})))
        return false;
    fWidth = int(width), fHeight = int(height);
    return true;
}

// Palettes in blue, green, red order: 16 entries from the header; 256 entries from the last
// 768 bytes for one plane of 8 bits (a grey ramp when the data are too short to hold them).
bool TPCXReader::ReadPalette() {
    for (int i = 0; i < 16; ++i) fPalette[size_t(i)] = PaletteEntry(&h.Palette[size_t(i) * 3]);
    if (fLayout != TLayout::Indexed || fBits != 8) return true;
    if (R.Size() >= kPCXHeaderSize + 768) {
        uint8_t b[768];
        if (!R.Seek(R.Size() - 768) || !R.Read(b, sizeof b))
            return IEFailShort(fProgress, "PCX", R, "palette of 256 entries");
        for (int i = 0; i < 256; ++i) fPalette[size_t(i)] = PaletteEntry(&b[i * 3]);
    } else {
        for (int i = 0; i < 256; ++i)
            fPalette[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    }
    return true;
}

// Size, resolution, depth and colour map into the parameters.
void TPCXReader::DescribePicture() {
    const TIEGlobalSettings& gs = IEGlobalSettings();
    fParams.ImageCount = 1;
    if (h.HorizontalDpi == 0) {
        fParams.SetDpiX(gs.DefaultDPIX);
        fParams.SetDpiY(gs.DefaultDPIY);
    } else {
        fParams.SetDpiX(h.HorizontalDpi);
        fParams.SetDpiY(h.VerticalDpi);
    }
    fParams.Width = fParams.OriginalWidth = fWidth;
    fParams.Height = fParams.OriginalHeight = fHeight;
    fParams.PCX_Version = h.Version;
    fParams.BitsPerSample = fBits;
    fParams.SamplesPerPixel = fPlanes;
    fParams.FreeColorMap();
    int mapEntries = 0;
    if (fLayout == TLayout::Indexed) {
        mapEntries = 1 << fBits;
    } else if (fLayout == TLayout::Planar) {
        // Indices of `planes` bits into the header palette.
        mapEntries = 1 << fPlanes;
        fParams.BitsPerSample = fPlanes;
        fParams.SamplesPerPixel = 1;
    } else if (fLayout == TLayout::Mono) {
        mapEntries = 2;
    }
    fParams.ColorMap.assign(fPalette.begin(), fPalette.begin() + mapEntries);
    fParams.ColorMapCount = mapEntries;
}

// Every row is there or run-length coded: the declared rows within what the data can hold.
bool TPCXReader::ReadPixelData() {
    const int64_t dataBytes = R.Size() - kPCXHeaderSize;
    const int64_t rowBytes = int64_t(h.BytesPerLine) * fPlanes;
    const auto declared = IESafeMul(rowBytes, int64_t(fHeight));
    if (!declared || !IECheckDataRatio(fProgress, *declared, dataBytes)) {
        if (!declared) return IEFail(fProgress, "PCX: declared data size overflows");
        return false;
    }
    fData.resize(size_t(std::max<int64_t>(dataBytes, 0)));
    if (!R.Seek(kPCXHeaderSize) || !R.Read(fData.data(), int64_t(fData.size())))
        return IEFailShort(fProgress, "PCX", R, "pixel data of ", fData.size(), " bytes");
    fRow.resize(static_cast<size_t>(rowBytes));
    return true;
}

// The picture, or the sink for colour rows without a fourth plane to keep as alpha: the coded
// data are held either way.
bool TPCXReader::AllocatePicture(std::unique_ptr<TIEMask>* AlphaMask) {
    const int w = fWidth, ht = fHeight;
    if (fSink) {
        const bool streamable =
            fLayout != TLayout::Mono && !(fLayout == TLayout::RGBA && AlphaMask);
        const int64_t heldBits = fBits * fPlanes <= 1 ? 1 : fBits * fPlanes <= 8 ? 8 : 24;
        if (!IECheckLoadBudget(fProgress,
                               {w, ht, streamable ? 0 : heldBits, int64_t(fData.size())}))
            return false;
        fStreamed = streamable && fSink->Begin(w, ht, ie24RGB, fParams);
        if (fStreamed) return true;
        if (streamable && !IECheckLoadBudget(fProgress, {w, ht, heldBits, int64_t(fData.size())}))
            return false;
    }
    fBitmap.RemoveAlphaChannel(false);
    if (!fBitmap.Allocate(w, ht, fLayout == TLayout::Mono ? ie1g : ie24RGB))
        return IEFail(fProgress, "PCX: cannot allocate a picture of ", w, " x ", ht);
    if (fLayout == TLayout::RGBA && AlphaMask) {
        fMask = std::make_unique<TIEMask>();
        if (!fMask->AllocateBits(w, ht, 8))
            return IEFail(fProgress, "PCX: cannot allocate an alpha mask of ", w, " x ", ht);
    }
    return true;
}

// The planes of one row into picture row Y (and the fourth plane into the mask).
void TPCXReader::ConvertRow(int Y, uint8_t* dst) {
    const int w = fWidth, bits = fBits;
    TRGB* rgb = reinterpret_cast<TRGB*>(dst);
    switch (fLayout) {
        case TLayout::Mono:
            std::memcpy(dst, fRow.data(), size_t(fNeedBytes));
            break;
        case TLayout::Indexed:
            for (int x = 0; x < w; ++x) {
                const int bitPos = x * bits;
                const int shift = 8 - bits - (bitPos & 7);
                const int idx = (fRow[size_t(bitPos >> 3)] >> shift) & ((1 << bits) - 1);
                rgb[x] = fPalette[size_t(idx)];
            }
            break;
        case TLayout::Planar:
            for (int x = 0; x < w; ++x) {
                int idx = 0;
                for (int p = 0; p < fPlanes; ++p)
                    idx |= ((Plane(p)[x >> 3] >> (7 - (x & 7))) & 1) << p;
                rgb[x] = fPalette[size_t(idx)];
            }
            break;
        case TLayout::RGB:
        case TLayout::RGBA:
            for (int x = 0; x < w; ++x) rgb[x] = TRGB{Plane(2)[x], Plane(1)[x], Plane(0)[x]};
            if (fMask) {
                uint8_t* a = fMask->GetScanLine(Y);
                std::memcpy(a, Plane(3), size_t(w));
                for (int x = 0; x < w; ++x) {
                    fAnyTransparent |= a[x] != 255;
                    fAnyOpaque |= a[x] != 0;
                }
            }
            break;
        case TLayout::None:
            break;
    }
}

// The rows, one plane after the other in each; a file that ends early fails after the row it
// ends in.
bool TPCXReader::ReadRows(std::unique_ptr<TIEMask>* AlphaMask) {
    TPlaneRowSource source(fData, h.Encoding == 1);
    const size_t bpl = h.BytesPerLine;
    fProgress.Begin(fHeight);
    for (int y = 0; y < fHeight; ++y) {
        bool complete = true;
        for (int p = 0; p < fPlanes; ++p) {
            if (complete)
                complete = source.Next(std::span<uint8_t>(Plane(p), bpl));
            else
                std::memset(Plane(p), 0, bpl);
        }
        int room = 0;
        size_t stride = 0;
        ConvertRow(y, fStreamed ? fSink->Rows(y, room, stride) : fBitmap.GetScanLine(y));
        if (fStreamed) fSink->Written(y + 1);
        if (!complete)
            return IEFail(fProgress, "PCX: pixel data cut short at row ", y, " of ", fHeight);
        fProgress.Step();
        if (fProgress.Aborting) return IEFail(fProgress, "PCX: aborted");
    }
    // A fourth plane that is all 0 or all 255 is no transparency.
    if (fMask && fAnyTransparent && fAnyOpaque) *AlphaMask = std::move(fMask);
    if (fStreamed && !fSink->Finish(fBitmap))
        return IEFail(fProgress, "PCX: cannot make the picture of ", fWidth, " x ", fHeight,
                      " rows");
    return true;
}

}  // namespace

bool ReadPCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, int64_t DataSize,
             TProgressRec& Progress, bool HeaderOnly, std::unique_ptr<TIEMask>* AlphaMask,
             TIERowSink* Sink) {
    TPCXReader reader(Stream, DataSize, Bitmap, Params, Progress, HeaderOnly ? nullptr : Sink);
    if (!reader.ReadHeader() || !reader.ReadPalette()) return false;
    reader.DescribePicture();
    if (HeaderOnly) return true;
    return reader.ReadPixelData() && reader.AllocatePicture(AlphaMask) &&
           reader.ReadRows(AlphaMask);
}

void EncodePCXRow(std::span<const uint8_t> Data, std::vector<uint8_t>& Out) {
    size_t i = 0;
    while (i < Data.size()) {
        const uint8_t v = Data[i];
        size_t run = 1;
        while (run < 63 && i + run < Data.size() && Data[i + run] == v) ++run;
        if (run > 1 || v >= 0xC0) Out.push_back(uint8_t(0xC0 + run));
        Out.push_back(v);
        i += run;
    }
    if (Data.size() % 2 != 0) Out.push_back(0);
}

namespace {

// One PCX file being written: the depth and planes from the parameters, the source brought to
// them (black and white, a palette, or 24-bit colour in three planes), the header, the rows
// and, for 256 colours, the palette after them. Each step fails through IEFail and returns
// false.
class TPCXWriter {
  public:
    TPCXWriter(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress)
        : fStream(Stream), fBitmap(Bitmap), fParams(Params), fProgress(Progress) {}

    bool Write();

  private:
    bool ChooseLayout();
    bool PrepareSource();
    bool WriteHeader();
    void EncodeRow(int Y, uint8_t* Out) const;
    bool WriteRows();
    bool WritePaletteTrailer();
    bool Put(const void* Data, size_t Count);

    TIEStream& fStream;
    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;

    int fWidth = 0, fHeight = 0;
    int fBits = 8, fPlanes = 3;
    bool fRLE = false;
    int64_t fDataBytes = 0;     // bytes of one plane's pixels in a row
    int64_t fBytesPerLine = 0;  // the same, padded to an even count
    // The picture the rows come from: the bitmap, or a 24-bit or black-and-white copy.
    TIEBitmap fCopy, fBlackWhite;
    TIEBitmap* fSource = nullptr;
    // Palettes in the file's red, green, blue order; entries not filled stay black.
    std::array<TRGB, 256> fMap{};
    std::unique_ptr<TIEQuantizer> fQuantizer;
    bool fTwoColour = false;
};

bool TPCXWriter::Put(const void* Data, size_t Count) {
    if (fStream.Write(Data, Count) != Count) return IEFail(fProgress, "PCX: write failed");
    return true;
}

bool TPCXWriter::ChooseLayout() {
    if (fBitmap.IsEmpty() || fBitmap.PixelFormat() == ienull)
        return IEFail(fProgress, "PCX: no picture to write");
    fWidth = fBitmap.Width(), fHeight = fBitmap.Height();
    if (fWidth > 65536 || fHeight > 65536)
        return IEFail(fProgress, "PCX: ", fWidth, " x ", fHeight,
                      " exceeds the format's 65536 x 65536");
    if (fParams.SamplesPerPixel > 3) fParams.SamplesPerPixel = 3;
    const int Total = fParams.BitsPerSample * fParams.SamplesPerPixel;
    if (fParams.BitsPerSample == 1)
        fBits = 1, fPlanes = 1;
    else if (Total == 4)
        fBits = 4, fPlanes = 1;
    else if (Total == 8)
        fBits = 8, fPlanes = 1;
    fRLE = fParams.PCX_Compression == ioPCX_RLE;
    fDataBytes = *IERowBytes(fWidth, fBits);
    fBytesPerLine = fDataBytes + (fDataBytes & 1);
    return true;
}

// ie1g as it is for 1 bit, otherwise an ie24RGB copy unless the picture is one; a 1-bit
// picture of two colours keeps them as its palette, the darker first.
bool TPCXWriter::PrepareSource() {
    fSource = &fBitmap;
    if (fBits == 1 ? fBitmap.PixelFormat() != ie1g : fBitmap.PixelFormat() != ie24RGB) {
        fCopy.Assign(fBitmap);
        fCopy.RemoveAlphaChannel(false);
        if (fCopy.PixelFormat() != ie24RGB) fCopy.SetPixelFormat(ie24RGB);
        if (fCopy.PixelFormat() != ie24RGB)
            return IEFail(fProgress, "PCX: cannot convert the picture");
        fSource = &fCopy;
    }
    if (fBits == 1) {
        fMap[0] = TRGB{0, 0, 0};
        fMap[1] = TRGB{255, 255, 255};
        if (fSource->PixelFormat() != ie1g) {
            fTwoColour = IETwoColours(*fSource, IEGreyRoundedHalfEven, fMap[0], fMap[1]);
            if (!fTwoColour) {
                IEWarnColoursReduced(fProgress, "PCX", IECountColors(*fSource), 2);
                fBlackWhite.Assign(*fSource);
                fBlackWhite.SetPixelFormat(ie1g);
                if (fBlackWhite.PixelFormat() != ie1g)
                    return IEFail(fProgress, "PCX: cannot convert the picture to black and white");
                fSource = &fBlackWhite;
            }
        }
    } else if (fPlanes == 1) {
        fQuantizer = std::make_unique<TIEQuantizer>(*fSource, fMap.data(), 1 << fBits, 255);
        IEWarnColoursReduced(fProgress, "PCX", fQuantizer->SourceColors(),
                             fQuantizer->PaletteSize());
    }
    return true;
}

bool TPCXWriter::WriteHeader() {
    std::vector<uint8_t> Header;
    TIEByteWriter W(Header);
    W.U8(kPCXManufacturer);
    W.U8(fParams.PCX_Version);
    W.U8(fRLE ? 1 : 0);
    W.U8(fBits);
    W.Zeros(4);  // left and top
    W.U16LE(fWidth - 1);
    W.U16LE(fHeight - 1);
    // The resolution is held to its 16-bit fields, as the other writers hold theirs.
    W.U16LE(std::clamp(fParams.DpiX(), 0, 65535));
    W.U16LE(std::clamp(fParams.DpiY(), 0, 65535));
    for (int i = 0; i < 16; ++i) {  // the 16-colour palette, black when unused
        const bool Used = fBits == 1 || fBits == 4;
        const TRGB c = Used ? fMap[size_t(i)] : TRGB{};
        W.Bytes(std::array<uint8_t, 3>{c.r, c.g, c.b});
    }
    W.U8(0);
    W.U8(fPlanes);
    W.U16LE(fBytesPerLine);
    W.U16LE(fPlanes == 3 ? 0 : 1);
    W.Zeros(kPCXHeaderSize - W.Position());
    if (!W.Ok()) return IEFailWrite(fProgress, "PCX", W);
    return Put(Header.data(), Header.size());
}

// Row Y as the file's planes, one after the other, into Out (zeroed by the caller).
void TPCXWriter::EncodeRow(int Y, uint8_t* Out) const {
    const uint8_t* In = fSource->GetScanLine(Y);
    const TRGB* Rgb = reinterpret_cast<const TRGB*>(In);
    if (fBits == 1) {
        if (fTwoColour) {
            for (int x = 0; x < fWidth; ++x)
                if (!(Rgb[x] == fMap[0])) Out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else {
            std::memcpy(Out, In, size_t(fDataBytes));
        }
    } else if (fBits == 4) {
        for (int x = 0; x < fWidth; ++x) {
            const int Index = fQuantizer->GetRGBIndex(Rgb[x]);
            Out[x >> 1] |= uint8_t((x & 1) ? Index : Index << 4);
        }
    } else if (fPlanes == 1) {
        for (int x = 0; x < fWidth; ++x) Out[x] = uint8_t(fQuantizer->GetRGBIndex(Rgb[x]));
    } else {
        const size_t Line = size_t(fBytesPerLine);
        for (int x = 0; x < fWidth; ++x) {
            Out[x] = Rgb[x].r;
            Out[Line + size_t(x)] = Rgb[x].g;
            Out[2 * Line + size_t(x)] = Rgb[x].b;
        }
    }
}

// Rows from the top, each plane plain or run-length coded on its own.
bool TPCXWriter::WriteRows() {
    std::vector<uint8_t> PlaneRows(size_t(fBytesPerLine) * size_t(fPlanes));
    std::vector<uint8_t> Code;
    fProgress.per1 = 100.0 / fHeight;
    for (int y = 0; y < fHeight; ++y) {
        fProgress.Report(int(fProgress.per1 * y));
        if (fProgress.Aborting) return IEFail(fProgress, "PCX: aborted");
        std::fill(PlaneRows.begin(), PlaneRows.end(), 0);
        EncodeRow(y, PlaneRows.data());
        if (fRLE) {
            Code.clear();
            for (int p = 0; p < fPlanes; ++p)
                EncodePCXRow(
                    std::span<const uint8_t>(PlaneRows.data() + size_t(p) * size_t(fBytesPerLine),
                                             size_t(fDataBytes)),
                    Code);
            if (!Put(Code.data(), Code.size())) return false;
        } else if (!Put(PlaneRows.data(), PlaneRows.size())) {
            return false;
        }
    }
    return true;
}

// 256 colours: the palette follows the rows, after its marker byte 12.
bool TPCXWriter::WritePaletteTrailer() {
    if (fBits != 8 || fPlanes != 1) return true;
    uint8_t Trailer[769];
    Trailer[0] = 12;
    for (int i = 0; i < 256; ++i) {
        Trailer[1 + i * 3] = fMap[size_t(i)].r;
        Trailer[2 + i * 3] = fMap[size_t(i)].g;
        Trailer[3 + i * 3] = fMap[size_t(i)].b;
    }
    return Put(Trailer, sizeof Trailer);
}

bool TPCXWriter::Write() {
    if (!ChooseLayout() || !PrepareSource() || !WriteHeader() || !WriteRows() ||
        !WritePaletteTrailer())
        return false;
    fProgress.Report(100);
    return true;
}

}  // namespace

bool WritePCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return TPCXWriter(Stream, Bitmap, Params, Progress).Write();
}

std::vector<uint32_t> ReadDCXPages(TIEByteReader& R) {
    std::vector<uint32_t> pages;
    if (R.U32LE() != kDCXSignature || !R.Ok()) return {};
    for (int i = 0; i < kDCXMaxPages; ++i) {
        const uint32_t offset = R.U32LE();
        if (!R.Ok()) return {};
        if (offset == 0) break;
        if (int64_t(offset) >= R.Size()) return {};
        pages.push_back(offset);
    }
    return pages;
}

bool ReadDCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
             bool HeaderOnly, std::unique_ptr<TIEMask>* AlphaMask) {
    const int64_t start = Stream.Position();
    TIEByteReader R(Stream, start);
    const std::vector<uint32_t> pages = ReadDCXPages(R);
    if (pages.empty()) return IEFail(Progress, "DCX: no valid page table");
    const int count = int(pages.size());
    const int index = std::clamp(Params.DCX_ImageIndex, 0, count - 1);
    const int64_t offset = pages[size_t(index)];
    // The page ends at the next larger offset, or at the end of the file.
    int64_t end = R.Size();
    for (uint32_t o : pages)
        if (int64_t(o) > offset) end = std::min<int64_t>(end, o);
    Stream.Seek(start + offset, soBeginning);
    if (!ReadPCX(Stream, Bitmap, Params, end - offset, Progress, HeaderOnly, AlphaMask))
        return false;
    Params.ImageCount = count;
    return true;
}

bool WriteDCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    uint8_t table[12] = {};
    const uint32_t values[3] = {kDCXSignature, sizeof table, 0};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) table[i * 4 + k] = uint8_t(values[i] >> (8 * k));
    if (Stream.Write(table, sizeof table) != sizeof table)
        return IEFail(Progress, "DCX: write failed");
    return WritePCX(Stream, Bitmap, Params, Progress);
}

namespace {

class TDCXPages final : public TIEPageWriter {
  public:
    TDCXPages(TIEStream& Stream, int PageCount)
        : fStream(Stream),
          fStart(Stream.Position()),
          fRoom(std::clamp(PageCount, 1, kDCXMaxPages - 1)) {}

    bool Add(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) override {
        if (fPages == 0) {
            // The signature and room for the offsets, with the 0 that ends the table.
            std::vector<uint8_t> table(4 * size_t(fRoom + 2), 0);
            for (int k = 0; k < 4; ++k) table[size_t(k)] = uint8_t(kDCXSignature >> (8 * k));
            if (fStream.Write(table.data(), table.size()) != table.size())
                return IEFail(Progress, "DCX: write failed");
        }
        if (fPages >= fRoom) return IEFail(Progress, "DCX: the page table holds ", fRoom, " pages");
        const int64_t at = fStream.Seek(0, soEnd);
        if (at - fStart > int64_t(UINT32_MAX)) return IEFail(Progress, "DCX: file too large");
        if (!WritePCX(fStream, Bitmap, Params, Progress)) return false;
        fStream.SetPosition(fStart + 4 + 4 * int64_t(fPages));
        const uint32_t offset = uint32_t(at - fStart);
        uint8_t entry[4];
        for (int k = 0; k < 4; ++k) entry[k] = uint8_t(offset >> (8 * k));
        if (fStream.Write(entry, 4) != 4) return IEFail(Progress, "DCX: write failed");
        ++fPages;
        return true;
    }

    bool Finish(TIOParams&, TProgressRec& Progress) override {
        fStream.Seek(0, soEnd);
        return fPages > 0 || IEFail(Progress, "DCX: no page was written");
    }

  private:
    TIEStream& fStream;
    const int64_t fStart;
    const int fRoom;
    int fPages = 0;
};

}  // namespace

std::unique_ptr<TIEPageWriter> IEWriteDCXPages(TIEStream& Stream, int PageCount) {
    return std::make_unique<TDCXPages>(Stream, PageCount);
}

bool IEReadPCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra) {
    return ReadPCX(Stream, Bitmap, Params, Extra.DataSize, Progress, Extra.Preview,
                   &Extra.AlphaMask, Extra.RowSink) &&
           !Progress.Aborting;
}

bool IEWritePCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return WritePCX(Stream, Bitmap, Params, Progress);
}

bool IEReadDCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra) {
    return ReadDCX(Stream, Bitmap, Params, Progress, Extra.Preview, &Extra.AlphaMask) &&
           !Progress.Aborting;
}

bool IEWriteDCX(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return WriteDCX(Stream, Bitmap, Params, Progress);
}

}  // namespace tessaly
