#include "codecs/tga/tga_codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "image/global_settings.h"
#include "image/pixel_convert.h"
#include "image/quantizer.h"
#include "io/byte_writer.h"

namespace tessaly {
namespace {

constexpr char kSignature[18] = "TRUEVISION-XFILE.";  // and its terminating 0

uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A 5-bit channel over the full 0..255 range, so that 31 is white as the peers show it, not
// 248 (the BMP reader scales its channels the same way).
uint8_t Expand5(int v) { return uint8_t(v * 255 / 31); }

// A 15- or 16-bit colour: red in bits 10 to 14, green 5 to 9, blue 0 to 4; the top bit is not
// used.
TRGB Colour555(uint16_t v) {
    return TRGB{Expand5(v & 0x1F), Expand5((v >> 5) & 0x1F), Expand5((v >> 10) & 0x1F)};
}

// Text of a fixed field: the bytes up to the first 0.
std::string FieldText(const uint8_t* p, size_t n) {
    const size_t len = std::find(p, p + n, 0) - p;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// Pixels of the picture data, raw or in run-length packets that may cross rows.
class TPixelSource {
  public:
    TPixelSource(std::span<const uint8_t> Data, int PixelBytes, bool RLE)
        : fData(Data), fPixelBytes(size_t(PixelBytes)), fRLE(RLE) {}

    // Where the source is, to come back to: before a stored row, for a picture read in
    // another order than it is stored.
    struct TState {
        size_t Pos = 0, Left = 0;
        bool Repeat = false;
        uint8_t Value[4] = {};
    };
    TState Save() const {
        TState s{fPos, fLeft, fRepeat, {}};
        std::memcpy(s.Value, fValue, sizeof fValue);
        return s;
    }
    void Restore(const TState& S) {
        fPos = S.Pos, fLeft = S.Left, fRepeat = S.Repeat;
        std::memcpy(fValue, S.Value, sizeof fValue);
    }

    // Fills Out with Count pixels (passes over them when Out is null); false when the data
    // end first (the rest of Out is then 0).
    bool Next(uint8_t* Out, size_t Count) {
        const size_t total = Count * fPixelBytes;
        size_t done = 0;  // bytes
        if (!fRLE) {
            done = std::min(total, fData.size() - fPos);
            if (Out) std::memcpy(Out, fData.data() + fPos, done);
            fPos += done;
        } else {
            while (done < total) {
                if (fLeft == 0) {
                    if (fPos >= fData.size()) break;
                    const uint8_t h = fData[fPos++];
                    fLeft = size_t(h & 0x7F) + 1;
                    fRepeat = (h & 0x80) != 0;
                    if (fRepeat) {
                        if (fData.size() - fPos < fPixelBytes) break;
                        std::memcpy(fValue, fData.data() + fPos, fPixelBytes);
                        fPos += fPixelBytes;
                    }
                }
                if (fRepeat) {
                    if (Out) std::memcpy(Out + done, fValue, fPixelBytes);
                } else {
                    if (fData.size() - fPos < fPixelBytes) break;
                    if (Out) std::memcpy(Out + done, fData.data() + fPos, fPixelBytes);
                    fPos += fPixelBytes;
                }
                done += fPixelBytes;
                --fLeft;
            }
        }
        if (done < total) {
            if (Out) std::memset(Out + done, 0, total - done);
            return false;
        }
        return true;
    }

  private:
    std::span<const uint8_t> fData;
    size_t fPixelBytes;
    bool fRLE;
    size_t fPos = 0;
    size_t fLeft = 0;
    bool fRepeat = false;
    uint8_t fValue[4] = {};
};

// The fields of the extension area that the parameters keep, when the file ends with the
// footer signature and its extension offset leaves room for the whole area.
void ReadExtension(TIEStream& Stream, int64_t Start, TIOParams& Params) {
    Params.TGA_Author.clear();
    Params.TGA_ImageName.clear();
    Params.TGA_Date = std::time(nullptr);
    Params.TGA_Background = TRGB{0, 0, 0};
    Params.TGA_AspectRatio = 1.0;
    Params.TGA_Gamma = 2.2;

    TIEByteReader R(Stream, Start);
    const int64_t size = R.Size();
    if (size < kTGAHeaderSize + kTGAFooterSize) return;
    uint8_t footer[kTGAFooterSize];
    if (!R.Seek(size - kTGAFooterSize) || !R.Read(footer, sizeof footer)) return;
    if (std::memcmp(footer + 8, kSignature, sizeof kSignature) != 0) return;
    const int64_t offset = GetLE32(footer);
    // An offset into the header or past the footer holds no extension area.
    if (offset < kTGAHeaderSize || offset + kTGAExtensionSize > size - kTGAFooterSize) return;
    uint8_t e[kTGAExtensionSize];
    if (!R.Seek(offset) || !R.Read(e, sizeof e)) return;

    Params.TGA_Author = FieldText(e + 2, 41);
    Params.TGA_ImageName = FieldText(e + 379, 41);
    const int month = GetLE16(e + 367), day = GetLE16(e + 369), year = GetLE16(e + 371);
    const int hour = GetLE16(e + 373), minute = GetLE16(e + 375), second = GetLE16(e + 377);
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1 && year <= 2499 &&
        hour < 24 && minute < 60 && second < 60) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        t.tm_isdst = -1;
        const std::time_t when = std::mktime(&t);
        if (when != std::time_t(-1)) Params.TGA_Date = when;
    }
    Params.TGA_Background = TRGB{e[473], e[472], e[471]};
    const int aspectNum = GetLE16(e + 474), aspectDen = GetLE16(e + 476);
    if (aspectNum != 0 && aspectDen != 0) Params.TGA_AspectRatio = double(aspectNum) / aspectDen;
    const int gammaNum = GetLE16(e + 478), gammaDen = GetLE16(e + 480);
    if (gammaNum != 0 && gammaDen != 0) Params.TGA_Gamma = double(gammaNum) / gammaDen;
}

}  // namespace

bool TTGAHeader::Plausible() const {
    const bool typeOk = ImageType == 1 || ImageType == 2 || ImageType == 3 || ImageType == 9 ||
                        ImageType == 10 || ImageType == 11;
    const bool depthOk =
        Depth == 1 || Depth == 4 || Depth == 8 || Depth == 16 || Depth == 24 || Depth == 32;
    return typeOk && depthOk && ColorMapType <= 1 && Width != 0 && Height != 0;
}

bool ReadTGAHeader(TIEByteReader& R, TTGAHeader& H) {
    uint8_t b[kTGAHeaderSize];
    if (!R.Read(b, sizeof b)) return false;
    H.IdLength = b[0];
    H.ColorMapType = b[1];
    H.ImageType = b[2];
    H.MapFirst = GetLE16(b + 3);
    H.MapLength = GetLE16(b + 5);
    H.MapEntrySize = b[7];
    H.XOrigin = GetLE16(b + 8);
    H.YOrigin = GetLE16(b + 10);
    H.Width = GetLE16(b + 12);
    H.Height = GetLE16(b + 14);
    H.Depth = b[16];
    H.Descriptor = b[17];
    return true;
}

namespace {

// One TGA picture being read: the header, the colour map as a lookup table and the layout of
// the rows. Each step fails through IEFail and returns false.
class TTGAReader {
  public:
    // The picture starts at Start in the stream.
    TTGAReader(TIEStream& Stream, int64_t Start, TIEBitmap& Bitmap, TIOParams& Params,
               TProgressRec& Progress, TIERowSink* Sink)
        : fBitmap(Bitmap), fParams(Params), fProgress(Progress), R(Stream, Start), fSink(Sink) {}

    bool ReadHeader();
    bool ReadColourMap();
    void DescribePicture();
    bool ReadPixelData();
    bool AllocatePicture(std::unique_ptr<TIEMask>* AlphaMask, bool IgnoreAlpha);
    bool ReadRows(std::unique_ptr<TIEMask>* AlphaMask);

  private:
    // One row of file pixels into the picture row at Dst, and its alphas into fAlphaRow.
    void ConvertRow(const uint8_t* Row, uint8_t* Dst);
    bool StreamRows();
    // The stored rows: first row at the top or the bottom, and read as bytes (1- and 4-bit
    // rows) or as pixels (the others), raw or from run-length packets.
    bool TopFirst() const { return (h.Descriptor & 0x20) != 0; }
    size_t RowPixels() const { return fDepth < 8 ? size_t(fRowBytes) : size_t(fWidth); }
    TPixelSource Source() const {
        return TPixelSource(fData, fDepth < 8 ? 1 : fDepth / 8, h.RLE());
    }

    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;
    TIEByteReader R;
    TIERowSink* fSink;
    bool fStreamed = false;  // the rows go to fSink

    TTGAHeader h;
    int fDepth = 0;
    bool fMapped = false, fGrey = false, fGreyAlpha = false;
    int fWidth = 0, fHeight = 0;
    std::vector<TRGB> fLut;
    std::vector<uint8_t> fLutAlpha;
    bool fMapAlpha = false, fUseMap = false;
    int64_t fRowBytes = 0;
    std::vector<uint8_t> fData;
    std::unique_ptr<TIEMask> fMask;
    std::vector<uint8_t> fAlphaRow;
};

// The header, checked, and the identifier after it.
bool TTGAReader::ReadHeader() {
    if (!ReadTGAHeader(R, h)) return IEFailShort(fProgress, "TGA", R, "header of 18 bytes");
    const int type = h.ImageType, depth = h.Depth;
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)
        return IEFail(fProgress, "TGA: image type ", type, " is not supported");
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
        return IEFail(fProgress, "TGA: pixel depth ", depth, " is not supported");
    fDepth = depth;
    fMapped = type == 1 || type == 9;
    fGrey = type == 3 || type == 11;
    // Packets of whole bytes only: 1-bit and 4-bit rows are stored raw.
    if (h.RLE() && (depth == 1 || depth == 4))
        return IEFail(fProgress, "TGA: run-length coded ", depth, "-bit pixels are not supported");
    if (h.Width == 0 || h.Height == 0)
        return IEFail(fProgress, "TGA: picture size ", h.Width, " x ", h.Height, " is not valid");
    // Held as palette or grey, or as RGB with alpha; with a sink, the path is chosen (and the
    // budget checked) once the data are read.
    if (!(fSink ? IECheckImageSize(fProgress, h.Width, h.Height)
                : IECheckLoadBudget(fProgress, {h.Width, h.Height, depth <= 8 ? 8 : 32})))
        return false;
    fWidth = h.Width, fHeight = h.Height;

    fParams.TGA_XPos = h.XOrigin;
    fParams.TGA_YPos = h.YOrigin;
    fParams.TGA_Compressed = h.RLE();
    std::string id(h.IdLength, '\0');
    if (!R.Read(id.data(), h.IdLength))
        return IEFailShort(fProgress, "TGA", R, "identifier of ", int(h.IdLength), " bytes");
    if (!fProgress.TakeMetadata(h.IdLength)) return false;
    fParams.TGA_Descriptor = FieldText(reinterpret_cast<const uint8_t*>(id.data()), id.size());
    return true;
}

// The colour map: entry i of the file is index MapFirst + i. Indices with no entry read as
// black (opaque). Without a map, a grey ramp for 8 bits, 16 levels for 4 bits, black and white
// for 1 bit.
bool TTGAReader::ReadColourMap() {
    const int lutSize = fDepth == 16 ? 65536 : 256;
    fLut.assign(size_t(lutSize), TRGB{0, 0, 0});
    if (h.ColorMapType == 1 && h.MapLength > 0) {
        const int entryBytes = (h.MapEntrySize + 7) / 8;
        const int64_t mapBytes = int64_t(entryBytes) * h.MapLength;
        if (!R.Need(mapBytes))
            return IEFailShort(fProgress, "TGA", R, "colour map of ", h.MapLength, " entries");
        if (fMapped) {
            const int size = h.MapEntrySize;
            if (size != 15 && size != 16 && size != 24 && size != 32)
                return IEFail(fProgress, "TGA: colour map entries of ", size,
                              " bits are not supported");
            std::vector<uint8_t> map(static_cast<size_t>(mapBytes));
            R.Read(map.data(), mapBytes);
            fMapAlpha = size == 32;
            if (fMapAlpha) fLutAlpha.assign(size_t(lutSize), 255);
            for (int i = 0; i < h.MapLength; ++i) {
                const int index = h.MapFirst + i;
                if (index >= lutSize) break;
                const uint8_t* e = &map[size_t(i) * size_t(entryBytes)];
                if (size <= 16)
                    fLut[size_t(index)] = Colour555(GetLE16(e));
                else
                    fLut[size_t(index)] = TRGB{e[0], e[1], e[2]};
                if (fMapAlpha) fLutAlpha[size_t(index)] = e[3];
            }
        } else {
            R.Skip(mapBytes);
        }
    }
    fUseMap = fMapped && h.ColorMapType == 1 && h.MapLength > 0;
    if (!fUseMap) {
        const int levels = fDepth == 4 ? 16 : fDepth == 1 ? 2 : 256;
        for (int i = 0; i < levels; ++i) {
            const uint8_t v = uint8_t(i * 255 / (levels - 1));
            fLut[size_t(i)] = TRGB{v, v, v};
        }
    }
    return true;
}

// Size, depth and colour map into the parameters.
void TTGAReader::DescribePicture() {
    const int depth = fDepth;
    const TIEGlobalSettings& gs = IEGlobalSettings();
    fParams.Width = fParams.OriginalWidth = fWidth;
    fParams.Height = fParams.OriginalHeight = fHeight;
    fParams.SetDpiX(gs.DefaultDPIX);
    fParams.SetDpiY(gs.DefaultDPIY);
    fParams.ImageCount = 1;
    fGreyAlpha = fGrey && depth == 16;
    switch (depth) {
        case 1:
        case 4:
        case 8:
            fParams.BitsPerSample = depth, fParams.SamplesPerPixel = 1;
            break;
        case 16:
            if (fGreyAlpha)
                fParams.BitsPerSample = 8, fParams.SamplesPerPixel = 2;
            else if (fMapped)
                fParams.BitsPerSample = 16, fParams.SamplesPerPixel = 1;
            else
                fParams.BitsPerSample = 5, fParams.SamplesPerPixel = 3;
            break;
        case 24:
            fParams.BitsPerSample = 8, fParams.SamplesPerPixel = 3;
            break;
        default:
            fParams.BitsPerSample = 8, fParams.SamplesPerPixel = 4;
            break;
    }
    fParams.FreeColorMap();
    const int lutSize = int(fLut.size());
    if (fUseMap) {
        const int n = std::min<int>(h.MapLength, std::max(0, lutSize - h.MapFirst));
        fParams.ColorMap.assign(fLut.begin() + std::min<int>(h.MapFirst, lutSize),
                                fLut.begin() + std::min<int>(h.MapFirst, lutSize) + n);
        fParams.TGA_GrayLevel = false;
    } else if (depth == 8 || depth == 4 || depth == 1) {
        fParams.ColorMap.assign(fLut.begin(), fLut.begin() + (1 << depth));
        fParams.TGA_GrayLevel = depth == 8;
    }
    fParams.ColorMapCount = int(fParams.ColorMap.size());
}

// Pixel data: from here to the end of the file (the extension area and footer, when there,
// are never reached by a complete picture).
bool TTGAReader::ReadPixelData() {
    const int64_t dataStart = R.Position();
    const int64_t available = R.Size() - dataStart;
    fRowBytes = *IERowBytes(fWidth, fDepth);
    const int64_t declared = fRowBytes * fHeight;
    // A run packet of 5 bytes gives 128 pixels of 4 bytes.
    if (!IECheckDataRatio(fProgress, declared, available, h.RLE() ? 128 : 0)) return false;
    fData.resize(static_cast<size_t>(std::max<int64_t>(available, 0)));
    if (!R.Read(fData.data(), int64_t(fData.size())))
        return IEFailShort(fProgress, "TGA", R, "pixel data of ", fData.size(), " bytes");
    return true;
}

// The picture, or the sink for colour rows without alpha to keep: the coded data are held
// either way, and for a picture stored bottom-up with the sink, where each stored row starts.
bool TTGAReader::AllocatePicture(std::unique_ptr<TIEMask>* AlphaMask, bool IgnoreAlpha) {
    const int w = fWidth, ht = fHeight;
    const bool wantAlpha = !IgnoreAlpha && AlphaMask &&
                           (fDepth == 32 || fGreyAlpha || (fUseMap && fMapAlpha && fDepth != 1));
    if (fSink) {
        const bool streamable = fDepth != 1 && !wantAlpha;
        const int64_t heldBits = fDepth <= 8 ? 8 : 32;
        const int64_t work = int64_t(fData.size()) + fRowBytes +
                             (TopFirst() ? 0 : int64_t(ht) * int64_t(sizeof(TPixelSource::TState)));
        if (!IECheckLoadBudget(fProgress, {w, ht, streamable ? 0 : heldBits, work})) return false;
        fStreamed = streamable && fSink->Begin(w, ht, ie24RGB, fParams);
        if (fStreamed) return true;
        if (streamable && !IECheckLoadBudget(fProgress, {w, ht, heldBits, work})) return false;
    }
    fBitmap.RemoveAlphaChannel(false);
    if (!fBitmap.Allocate(w, ht, fDepth == 1 ? ie1g : ie24RGB))
        return IEFail(fProgress, "TGA: cannot allocate a picture of ", w, " x ", ht);
    if (wantAlpha) {
        fMask = std::make_unique<TIEMask>();
        if (!fMask->AllocateBits(w, ht, 8))
            return IEFail(fProgress, "TGA: cannot allocate an alpha mask of ", w, " x ", ht);
    }
    return true;
}

void TTGAReader::ConvertRow(const uint8_t* Row, uint8_t* dst) {
    const int w = fWidth;
    const bool rightToLeft = (h.Descriptor & 0x10) != 0;
    TRGB* rgb = reinterpret_cast<TRGB*>(dst);
    uint8_t* alphaRow = fAlphaRow.data();
    const bool mask = fMask != nullptr;
    auto at = [&](int x) { return rightToLeft ? w - 1 - x : x; };
    switch (fDepth) {
        case 1:
            if (!rightToLeft) {
                std::memcpy(dst, Row, size_t(fRowBytes));
            } else {
                std::memset(dst, 0, size_t(fRowBytes));
                for (int x = 0; x < w; ++x)
                    if ((Row[size_t(x) >> 3] >> (7 - (x & 7))) & 1)
                        dst[at(x) >> 3] |= uint8_t(0x80 >> (at(x) & 7));
            }
            break;
        case 4:
            for (int x = 0; x < w; ++x) {
                const uint8_t b = Row[size_t(x) >> 1];
                const uint8_t index = (x & 1) ? (b & 0x0F) : (b >> 4);
                rgb[at(x)] = fLut[index];
                if (mask) alphaRow[size_t(at(x))] = fLutAlpha[index];
            }
            break;
        case 8:
            for (int x = 0; x < w; ++x) {
                rgb[at(x)] = fLut[Row[size_t(x)]];
                if (mask) alphaRow[size_t(at(x))] = fLutAlpha[Row[size_t(x)]];
            }
            break;
        case 16:
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &Row[size_t(x) * 2];
                if (fGreyAlpha) {
                    rgb[at(x)] = TRGB{p[0], p[0], p[0]};
                    if (mask) alphaRow[size_t(at(x))] = p[1];
                } else if (fUseMap) {
                    rgb[at(x)] = fLut[GetLE16(p)];
                    if (mask) alphaRow[size_t(at(x))] = fLutAlpha[GetLE16(p)];
                } else {
                    rgb[at(x)] = Colour555(GetLE16(p));
                }
            }
            break;
        case 24:
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &Row[size_t(x) * 3];
                rgb[at(x)] = TRGB{p[0], p[1], p[2]};
            }
            break;
        case 32:
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &Row[size_t(x) * 4];
                rgb[at(x)] = TRGB{p[0], p[1], p[2]};
                alphaRow[size_t(at(x))] = p[3];
            }
            break;
    }
}

// The rows in file order, raw or from run-length packets; a file that ends early fails after
// the row it ends in.
bool TTGAReader::ReadRows(std::unique_ptr<TIEMask>* AlphaMask) {
    if (fStreamed) return StreamRows();
    const int w = fWidth, ht = fHeight;
    bool anyAlpha = false;
    const bool topFirst = TopFirst();
    const size_t rowPixels = RowPixels();
    TPixelSource source = Source();
    std::vector<uint8_t> row(static_cast<size_t>(fRowBytes));
    fAlphaRow.assign(size_t(w), 255);

    fProgress.Begin(ht);
    for (int k = 0; k < ht; ++k) {
        const bool complete = source.Next(row.data(), rowPixels);
        const int y = topFirst ? k : ht - 1 - k;
        ConvertRow(row.data(), fBitmap.GetScanLine(y));
        if (fMask) {
            std::memcpy(fMask->GetScanLine(y), fAlphaRow.data(), size_t(w));
            for (int x = 0; x < w && !anyAlpha; ++x) anyAlpha = fAlphaRow[size_t(x)] != 0;
        }
        if (!complete) return IEFail(fProgress, "TGA: pixel data cut short at row ", k, " of ", ht);
        fProgress.Step();
        if (fProgress.Aborting) return IEFail(fProgress, "TGA: aborted");
    }
    // A mask that is 0 everywhere carries no transparency (files that leave alpha unused).
    if (fMask && anyAlpha) *AlphaMask = std::move(fMask);
    return true;
}

// The rows to the sink from the top of the picture down. A picture stored bottom-up is
// passed over once first, noting where each stored row starts, so its rows are then read
// from the last stored one back; one cut short fails there, as the rows in file order
// would, before any row is given.
bool TTGAReader::StreamRows() {
    const int ht = fHeight;
    const bool topFirst = TopFirst();
    const size_t rowPixels = RowPixels();
    TPixelSource source = Source();
    std::vector<uint8_t> row(static_cast<size_t>(fRowBytes));
    fAlphaRow.assign(size_t(fWidth), 255);
    std::vector<TPixelSource::TState> starts;
    if (!topFirst) {
        starts.reserve(size_t(ht));
        for (int k = 0; k < ht; ++k) {
            starts.push_back(source.Save());
            if (!source.Next(nullptr, rowPixels))
                return IEFail(fProgress, "TGA: pixel data cut short at row ", k, " of ", ht);
        }
    }

    fProgress.Begin(ht);
    for (int y = 0; y < ht; ++y) {
        const int k = topFirst ? y : ht - 1 - y;
        if (!topFirst) source.Restore(starts[size_t(k)]);
        const bool complete = source.Next(row.data(), rowPixels);
        int room = 0;
        size_t stride = 0;
        ConvertRow(row.data(), fSink->Rows(y, room, stride));
        fSink->Written(y + 1);
        if (!complete) return IEFail(fProgress, "TGA: pixel data cut short at row ", k, " of ", ht);
        fProgress.Step();
        if (fProgress.Aborting) return IEFail(fProgress, "TGA: aborted");
    }
    if (!fSink->Finish(fBitmap))
        return IEFail(fProgress, "TGA: cannot make the picture of ", fWidth, " x ", ht, " rows");
    return true;
}

}  // namespace

bool ReadTGA(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
             bool HeaderOnly, std::unique_ptr<TIEMask>* AlphaMask, bool IgnoreAlpha,
             TIERowSink* Sink) {
    const int64_t start = Stream.Position();
    ReadExtension(Stream, start, Params);
    TTGAReader reader(Stream, start, Bitmap, Params, Progress, HeaderOnly ? nullptr : Sink);
    if (!reader.ReadHeader() || !reader.ReadColourMap()) return false;
    reader.DescribePicture();
    if (HeaderOnly) return true;
    return reader.ReadPixelData() && reader.AllocatePicture(AlphaMask, IgnoreAlpha) &&
           reader.ReadRows(AlphaMask);
}

void EncodeTGARow(std::span<const uint8_t> Pixels, int PixelBytes, std::vector<uint8_t>& Out) {
    const size_t pb = size_t(PixelBytes);
    const size_t n = Pixels.size() / pb;
    auto same = [&](size_t a, size_t b) {
        return std::memcmp(&Pixels[a * pb], &Pixels[b * pb], pb) == 0;
    };
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (run < 128 && i + run < n && same(i, i + run)) ++run;
        if (run >= 2) {
            Out.push_back(uint8_t(128 + run - 1));
            Out.insert(Out.end(), &Pixels[i * pb], &Pixels[i * pb] + pb);
            i += run;
            continue;
        }
        // A raw packet: pixels that start no run, and the row's last pixel when reached.
        size_t count = 1;
        while (count < 127 && i + count < n &&
               (i + count + 1 == n || !same(i + count, i + count + 1)))
            ++count;
        Out.push_back(uint8_t(count - 1));
        Out.insert(Out.end(), &Pixels[i * pb], &Pixels[(i + count) * pb]);
        i += count;
    }
}

namespace {

// A ratio as a 16-bit numerator over a 16-bit denominator: trunc(Value x 10000) / 10000, or
// a smaller denominator when the numerator would not fit.
std::pair<uint16_t, uint16_t> Ratio16(double Value) {
    if (!(Value > 0)) return {0, 0};
    if (Value * 10000 <= 65535) return {uint16_t(Value * 10000), 10000};
    const double den = std::max(1.0, std::floor(65535 / Value));
    return {uint16_t(std::min(65535.0, Value * den)), uint16_t(den)};
}

// A text field of MaxChars characters and a 0 (longer text is cut).
void PutText(TIEByteWriter& W, const std::string& Text, size_t MaxChars) {
    const size_t Count = std::min(Text.size(), MaxChars);
    W.Bytes(Text.data(), Count);
    W.Zeros(int64_t(MaxChars + 1 - Count));
}

}  // namespace

namespace {

// One TGA file being written: the source brought to a layout the file can hold (24-bit
// colour, black and white, a palette), the header with its identifier and colour map, the
// rows from the top, then the extension area and footer. Each step fails through IEFail and
// returns false.
class TTGAWriter {
  public:
    TTGAWriter(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress)
        : fStream(Stream), fBitmap(Bitmap), fParams(Params), fProgress(Progress) {}

    bool Write();

  private:
    bool PrepareSource();
    void ChooseDepth();
    bool PrepareBlackAndWhite();
    void PreparePalette();
    bool WriteHeader();
    void EncodeRow(int Y, std::vector<uint8_t>& Out) const;
    bool WriteRows();
    bool WriteExtensionAndFooter();
    bool Put(const void* Data, size_t Count);

    TIEStream& fStream;
    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;

    int fWidth = 0, fHeight = 0;
    // The picture the rows come from: the bitmap, or a 24-bit or black-and-white copy.
    TIEBitmap fCopy, fBlackWhite;
    TIEBitmap* fSource = nullptr;
    TIEBitmap* fAlpha = nullptr;
    int fDepth = 0;      // the depth written: 1, 4 (stored one index a byte), 8, 24 or 32
    int fFileDepth = 0;  // the depth the header states
    bool fRLE = false, fGreyOut = false, fMappedOut = false;
    // 1 bit from a two-colour picture: the darker colour gives 0.
    bool fTwoColour = false;
    TRGB fDark{}, fBright{};
    bool fOneBitSource = false;
    // The palette of the 4- and 8-bit layouts; entries not filled stay black.
    int fMapLength = 0;
    std::array<TRGB, 256> fMap{};
    std::array<uint8_t, 256> fGreyOfIndex{};
    std::unique_ptr<TIEQuantizer> fQuantizer;
    int64_t fStart = 0;
};

bool TTGAWriter::Put(const void* Data, size_t Count) {
    if (fStream.Write(Data, Count) != Count) return IEFail(fProgress, "TGA: write failed");
    return true;
}

// ie24RGB or ie1g as they are, anything else as an ie24RGB copy.
bool TTGAWriter::PrepareSource() {
    if (fBitmap.IsEmpty() || fBitmap.PixelFormat() == ienull)
        return IEFail(fProgress, "TGA: no picture to write");
    fWidth = fBitmap.Width(), fHeight = fBitmap.Height();
    if (fWidth > 65535 || fHeight > 65535)
        return IEFail(fProgress, "TGA: ", fWidth, " x ", fHeight,
                      " exceeds the format's 65535 x 65535");
    fSource = &fBitmap;
    if (fBitmap.PixelFormat() != ie24RGB && fBitmap.PixelFormat() != ie1g) {
        fCopy.Assign(fBitmap);
        fCopy.RemoveAlphaChannel(false);
        fCopy.SetPixelFormat(ie24RGB);
        if (fCopy.PixelFormat() != ie24RGB)
            return IEFail(fProgress, "TGA: cannot convert the picture");
        fSource = &fCopy;
    }
    fAlpha = fBitmap.GetAlphaChannelOpt();
    return true;
}

// The output depth from the parameters. Sixteen colours are stored one index per byte: no
// other reader takes 4-bit TGA pixels.
void TTGAWriter::ChooseDepth() {
    if (fParams.SamplesPerPixel == 1 && fParams.BitsPerSample == 1)
        fDepth = 1;
    else if (fParams.SamplesPerPixel == 1 && fParams.BitsPerSample == 4)
        fDepth = 4;
    else if (fParams.SamplesPerPixel == 1)
        fDepth = 8;
    else
        fDepth = fAlpha ? 32 : 24;
    if (fDepth == 1 || fDepth == 4 || fDepth == 32) fParams.TGA_Compressed = false;
    fFileDepth = fDepth == 4 ? 8 : fDepth;
    fRLE = fParams.TGA_Compressed;
    fGreyOut = fDepth == 8 && fParams.TGA_GrayLevel;
    fMappedOut = fDepth == 4 || (fDepth == 8 && !fGreyOut);
}

// 1 bit: black and white, the darker of two colours black.
bool TTGAWriter::PrepareBlackAndWhite() {
    if (fDepth == 1 && fSource->PixelFormat() != ie1g) {
        fTwoColour = IETwoColours(*fSource, IEGreyRoundedHalfEven, fDark, fBright);
        if (!fTwoColour) {
            fBlackWhite.Assign(*fSource);
            fBlackWhite.SetPixelFormat(ie1g);
            if (fBlackWhite.PixelFormat() != ie1g)
                return IEFail(fProgress, "TGA: cannot convert the picture to black and white");
            fSource = &fBlackWhite;
        }
    }
    fOneBitSource = fSource->PixelFormat() == ie1g;
    return true;
}

void TTGAWriter::PreparePalette() {
    fMapLength = fDepth == 4 ? 16 : 256;
    if (fDepth == 4 || fDepth == 8) {
        if (fOneBitSource)
            fMap[1] = TRGB{255, 255, 255};
        else {
            fQuantizer = std::make_unique<TIEQuantizer>(*fSource, fMap.data(), fMapLength, 255);
            IEWarnColoursReduced(fProgress, "TGA", fQuantizer->SourceColors(),
                                 fQuantizer->PaletteSize());
        }
        fParams.ColorMap.assign(fMap.begin(), fMap.begin() + fMapLength);
        fParams.ColorMapCount = fMapLength;
    }
    for (int i = 0; i < 256; ++i) fGreyOfIndex[size_t(i)] = IEGreyTruncated(fMap[size_t(i)]);
}

// Header and identifier (at most 254 characters, so that its length with the 0 byte fits
// the header's byte), then the colour map of the palette layouts.
bool TTGAWriter::WriteHeader() {
    const std::string Id = fParams.TGA_Descriptor.substr(0, 254);
    std::vector<uint8_t> Header;
    TIEByteWriter W(Header);
    W.U8(int64_t(Id.size()) + 1);
    W.U8(fMappedOut ? 1 : 0);
    W.U8((fMappedOut ? 1 : (fDepth == 1 || fGreyOut) ? 3 : 2) + (fRLE ? 8 : 0));
    const bool HasMap = fDepth == 4 || fDepth == 8;
    W.U16LE(0);  // first map entry
    W.U16LE(HasMap ? fMapLength : 0);
    W.U8(HasMap ? 24 : 0);
    W.U16LE(fParams.TGA_XPos);
    W.U16LE(fParams.TGA_YPos);
    W.U16LE(fWidth);
    W.U16LE(fHeight);
    W.U8(fFileDepth);
    W.U8(0x20 | (fDepth == 32 ? 8 : 0));  // rows from the top, alpha bits
    if (!W.Ok()) return IEFailWrite(fProgress, "TGA", W);

    fStart = fStream.Position();
    if (!Put(Header.data(), Header.size()) || !Put(Id.c_str(), Id.size() + 1)) return false;
    if (!fMappedOut) return true;
    std::vector<uint8_t> Entries;
    for (int i = 0; i < fMapLength; ++i)
        Entries.insert(Entries.end(), {fMap[size_t(i)].b, fMap[size_t(i)].g, fMap[size_t(i)].r});
    return Put(Entries.data(), Entries.size());
}

// Row Y in the file's layout, into Out (one row's bytes, zeroed by the caller).
void TTGAWriter::EncodeRow(int Y, std::vector<uint8_t>& Out) const {
    const uint8_t* In = fSource->GetScanLine(Y);
    const TRGB* Rgb = reinterpret_cast<const TRGB*>(In);
    switch (fDepth) {
        case 1:
            if (fTwoColour) {
                for (int x = 0; x < fWidth; ++x)
                    if (!(Rgb[x] == fDark)) Out[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
            } else {
                std::memcpy(Out.data(), In, Out.size());
            }
            break;
        case 4:
        case 8:
            for (int x = 0; x < fWidth; ++x) {
                const int Index = fOneBitSource ? (In[x >> 3] >> (7 - (x & 7))) & 1
                                                : fQuantizer->GetRGBIndex(Rgb[x]);
                Out[size_t(x)] = fGreyOut ? fGreyOfIndex[size_t(Index)] : uint8_t(Index);
            }
            break;
        case 24:
            std::memcpy(Out.data(), In, Out.size());
            break;
        case 32: {
            const uint8_t* A = fAlpha->GetScanLine(Y);
            for (int x = 0; x < fWidth; ++x) {
                uint8_t* o = &Out[size_t(x) * 4];
                o[0] = Rgb[x].b, o[1] = Rgb[x].g, o[2] = Rgb[x].r, o[3] = A[x];
            }
            break;
        }
    }
}

// Rows from the top, plain or run-length coded.
bool TTGAWriter::WriteRows() {
    std::vector<uint8_t> Row(size_t(*IERowBytes(fWidth, fFileDepth)));
    std::vector<uint8_t> Code;
    fProgress.per1 = 100.0 / fHeight;
    for (int y = 0; y < fHeight; ++y) {
        std::fill(Row.begin(), Row.end(), 0);
        EncodeRow(y, Row);
        if (fRLE) {
            Code.clear();
            EncodeTGARow(Row, fDepth / 8, Code);
            if (!Put(Code.data(), Code.size())) return false;
        } else if (!Put(Row.data(), Row.size())) {
            return false;
        }
        fProgress.Report(int(fProgress.per1 * (y + 1)));
        if (fProgress.Aborting) return IEFail(fProgress, "TGA: aborted");
    }
    return true;
}

// The extension area (author, date, picture name, background, aspect ratio, gamma) and the
// footer that points at it.
bool TTGAWriter::WriteExtensionAndFooter() {
    const int64_t ExtensionOffset = fStream.Position() - fStart;
    std::vector<uint8_t> Tail;
    TIEByteWriter W(Tail);
    W.U16LE(kTGAExtensionSize);
    PutText(W, fParams.TGA_Author, 40);
    W.Zeros(324);  // comments
    std::tm t{};
    const std::time_t When = fParams.TGA_Date;
    if (localtime_r(&When, &t)) {
        for (const int v :
             {t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec})
            W.U16LE(v);
    } else {
        W.Zeros(12);
    }
    PutText(W, fParams.TGA_ImageName, 40);
    W.Zeros(6 + 41 + 3);  // job time, software name and version
    W.Bytes(std::array<uint8_t, 4>{0, fParams.TGA_Background.r, fParams.TGA_Background.g,
                                   fParams.TGA_Background.b});
    for (const auto& Ratio : {Ratio16(fParams.TGA_AspectRatio), Ratio16(fParams.TGA_Gamma)}) {
        W.U16LE(Ratio.first);
        W.U16LE(Ratio.second);
    }
    W.Zeros(4 + 4 + 4 + 1);  // colour correction, stamp and scan line offsets, alpha type
    // Footer: the extension area's offset, no developer area, the signature and its 0.
    W.U32LE(ExtensionOffset);
    W.U32LE(0);
    W.Bytes(kSignature, sizeof kSignature);
    if (!W.Ok()) return IEFailWrite(fProgress, "TGA", W);
    return Put(Tail.data(), Tail.size());
}

bool TTGAWriter::Write() {
    if (!PrepareSource()) return false;
    ChooseDepth();
    if (!PrepareBlackAndWhite()) return false;
    PreparePalette();
    return WriteHeader() && WriteRows() && WriteExtensionAndFooter();
}

}  // namespace

bool WriteTGA(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return TTGAWriter(Stream, Bitmap, Params, Progress).Write();
}

bool IEReadTGA(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
               TIEReadExtra& Extra) {
    return ReadTGA(Stream, Bitmap, Params, Progress, Extra.Preview, &Extra.AlphaMask, false,
                   Extra.RowSink) &&
           !Progress.Aborting;
}

bool IEWriteTGA(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return WriteTGA(Stream, Bitmap, Params, Progress);
}

}  // namespace tessaly
