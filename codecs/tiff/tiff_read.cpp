#include "codecs/tiff/tiff_read.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "codecs/exif/exif_read.h"
#include "codecs/jpeg_core/jpeg_meta.h"
#include "codecs/tiff/packbits.h"
#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_convert.h"
#include "codecs/tiff/tiff_decode.h"
#include "codecs/tiff/tiff_jpeg.h"
#include "codecs/tiff/tiff_lzw.h"
#include "image/global_settings.h"

namespace tessaly {

using namespace tiff;

namespace {

// Decoded bytes per byte of coded data that each compression can reach: a PackBits run of two
// bytes gives 128; Deflate tops out near 1032 (a 258-byte match in under two bits); an LZW
// code of 12 bits stands for up to 4096 bytes, a G4 row of white for 1728 pixels in one bit.
// Uncompressed data takes the limits' default.
int64_t MaxRatioOf(int Compression) {
    switch (Compression) {
        case kCompNone:
            return 0;
        case kCompPackBits:
            return 64;
        case kCompAdobeDeflate:
        case kCompDeflate:
            return 1032;
        default:
            return 4096;
    }
}
// Beyond this much decoded data a page is a scan or a photograph, which no compression of
// TIFF reduces more than a few hundredfold (the corpus's strongest Deflate page: 227:1), so
// only a made-up file reaches the limits above: a Deflate stream of 875 KB that inflates to
// 900 MB of zeros passes Deflate's own 1032:1. Bilevel fax pages keep their own limit.
constexpr int64_t kLargeDataBytes = int64_t(256) << 20;
constexpr int64_t kLargeDataMaxRatio = 256;
// An EXIF thumbnail is at most this wide and high.
constexpr int kMaxExifThumb = 400;

TIOTIFFCompression CompressionEnum(int Code, int T4Options) {
    switch (Code) {
        case kCompNone:
            return ioTIFF_UNCOMPRESSED;
        case kCompCCITTRLE:
            return ioTIFF_CCITT1D;
        case kCompCCITTFax3:
            return (T4Options & 1) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
        case kCompCCITTFax4:
            return ioTIFF_G4FAX;
        case kCompLZW:
            return ioTIFF_LZW;
        case kCompOJPEG:
            return ioTIFF_OLDJPEG;
        case kCompJPEG:
            return ioTIFF_JPEG;
        case kCompAdobeDeflate:
            return ioTIFF_DEFLATE;
        case kCompPackBits:
            return ioTIFF_PACKBITS;
        case kCompDeflate:
            return ioTIFF_ZIP;
        default:
            return ioTIFF_UNKNOWN;
    }
}

// The values of one page that decide how its pixels are laid out and decoded.
struct TPage {
    int64_t Width = 0, Height = 0;
    int Samples = 1, Bits = 1, SampleFormat = 1;
    int Photometric = 2, Planar = 1, Orientation = 1;
    int Compression = 1, Predictor = 1, FillOrder = 1;
    int64_t T4Options = 0, T6Options = 0;
    int64_t RowsPerStrip = 0;
    int64_t TileWidth = -1, TileLength = -1;
    std::vector<int64_t> ExtraSamples;
    int YCbCrSubH = 2, YCbCrSubV = 2;
    std::string Software;
    // The one tile to read (-1: all), and the size of the whole page it comes from.
    int64_t GetTile = -1, FullWidth = 0, FullHeight = 0;
};

class TPixelReader {
  public:
    TPixelReader(TIEStream& Stream, const TIETIFFIFDReader& Ifd, const TPage& Page,
                 TIOParams& Params, TProgressRec& Progress, TIERowSink* Sink)
        : fStream(Stream),
          fIfd(Ifd),
          fPage(Page),
          fParams(Params),
          fProgress(Progress),
          fSink(Sink) {}

    bool Read(TIEBitmap& Bitmap, std::unique_ptr<TIEMask>* AlphaChannel, bool IgnoreAlpha,
              bool IsExifThumb);

  private:
    bool CheckPage(bool IsExifThumb);
    bool PlanBlocks();
    bool PlanBlockBytes();
    int64_t CodedBytes() const;
    bool CheckBudget(const TTIFFSampleLayout& L, bool WantAlpha);
    std::optional<int64_t> BlockBytesOf(int64_t Rows) const;
    TTIFFSampleLayout SampleLayout(bool IgnoreAlpha) const;
    bool SetupConversion(const TTIFFSampleLayout& L);
    bool BeginStream(const TTIFFSampleLayout& L, bool WantAlpha);
    bool AllocatePicture(TIEBitmap& Bitmap, const TTIFFSampleLayout& L, bool WantAlpha);
    bool ReadBlocks(TIEBitmap& Bitmap);
    void PutBlockRows(TIEBitmap& Bitmap, int64_t Bx, int64_t By, int64_t Rows);
    // Where picture row Y goes: the picture, the sink's row, or the row of tiles being put
    // together.
    uint8_t* RowOf(TIEBitmap& Bitmap, int64_t Y);
    uint8_t* SinkRow(int Y);
    uint8_t* BandRow(int64_t Y);
    // After the block at (Bx, By): the rows it completed go on to the sink; a block without
    // data in any plane gives black rows there, as the picture held whole has them.
    void StreamBlock(int64_t Bx, int64_t By, int64_t Rows, bool HasData);
    bool DecodeBlock(int64_t Offset, int64_t ByteCount, size_t Expected, int BlockWidth,
                     int BlockRows, int SamplesInBlock, std::vector<uint8_t>& Out);
    bool ReadBlockBytes(int64_t Offset, int64_t ByteCount, std::vector<uint8_t>& Out);
    // "strip 3 of 12" or "tile 5 of 16": the block being decoded, for messages.
    std::string BlockName() const;
    // The block's bytes (ByteCount of them, 0: to the end of the file) into Out. Fails when
    // the block starts past the end of the file, or when fewer than Need bytes are there;
    // CutOff tells whether the end of the file cut the block short.
    bool ReadBlockData(int64_t Offset, int64_t ByteCount, int64_t Need, std::vector<uint8_t>& Out,
                       bool& CutOff);
    // Got of Expected decoded bytes: short data fail when the file was cut off, and keep
    // their rows with a warning otherwise.
    bool DecodedShort(int64_t Offset, int64_t ByteCount, bool CutOff, size_t Got, size_t Expected);
    bool FaxRowsDecoded(int64_t Offset, int64_t ByteCount, bool CutOff, const TCCITTDecodeResult& R,
                        int BlockRows);
    void YCbCrToRGB(const std::vector<uint8_t>& In, int BlockWidth, int BlockRows,
                    std::vector<uint8_t>& Out) const;
    bool PrepareOldJpeg(const std::vector<int64_t>& Offsets, const std::vector<int64_t>& Counts);

    TIEStream& fStream;
    const TIETIFFIFDReader& fIfd;
    TPage fPage;
    TIOParams& fParams;
    TProgressRec& fProgress;
    TIERowSink* fSink = nullptr;
    int64_t fStreamSize = 0;
    // JPEGTables (compression 7), and the whole stream of an old-style JPEG page.
    std::vector<uint8_t> fJpegTables, fOldJpeg;
    bool fExifThumb = false;
    // The block being decoded, counted over every plane.
    int64_t fBlockIndex = 0;

    // The blocks: strips (as wide as the picture) or tiles, Across x Down of them per plane,
    // the entries of every plane one after the other in Offsets and Counts.
    bool fTiled = false;
    int64_t fBlockW = 0, fBlockH = 0;
    int fPlanes = 1, fSamplesInBlock = 1;
    std::vector<int64_t> fOffsets, fCounts;
    int64_t fAcross = 0, fPerPlane = 0;
    // YCbCr samples in units of H x V luma samples and one Cb and Cr (1 x 1 included).
    bool fSubsampled = false;
    int64_t fRowBytes = 0;  // of one decoded block row

    // What the decoded rows become.
    TIEPixelFormat fTarget = ie24RGB;
    TTIFFRowConverter fConv;
    std::unique_ptr<TIEMask> fMask;
    // Bilevel rows: the picture's 1 is white, so WhiteIsZero data is inverted.
    bool fInvertBits = false;
    // The decoded block of each plane, and scratch rows.
    std::vector<std::vector<uint8_t>> fPlaneData;
    std::vector<uint8_t> fRgb, fChunky;
    std::vector<const uint8_t*> fPlaneRows;

    // The rows go to fSink; the rows it gave last (from fSinkFirst, before fSinkEnd); for
    // tiles, the row of tiles whose first row is fBandTop, in 24-bit rows.
    bool fStreamed = false;
    uint8_t* fSinkRows = nullptr;
    size_t fSinkStride = 0;
    int fSinkFirst = 0, fSinkEnd = 0;
    std::vector<uint8_t> fBand;
    int64_t fBandTop = 0;
};

bool TPixelReader::ReadBlockBytes(int64_t Offset, int64_t ByteCount, std::vector<uint8_t>& Out) {
    Out.clear();
    const int64_t Base = fIfd.StreamBase;
    if (Offset < 0 || Offset > fStreamSize - Base) return false;
    const int64_t Start = Base + Offset;
    const int64_t Available = fStreamSize - Start;
    // A count of 0 means everything to the end of the stream; any count stops there.
    const int64_t Count = ByteCount <= 0 ? Available : std::min(ByteCount, Available);
    Out.resize(size_t(Count));
    TIEByteReader R(fStream, Start, Count);
    return R.Read(Out.data(), Count);
}

std::string TPixelReader::BlockName() const {
    const int64_t Count = fPerPlane * fPlanes;
    return detail::IEJoin(fTiled ? "tile " : "strip ", fBlockIndex + 1, " of ", Count);
}

bool TPixelReader::ReadBlockData(int64_t Offset, int64_t ByteCount, int64_t Need,
                                 std::vector<uint8_t>& Out, bool& CutOff) {
    const int64_t FileBytes = fStreamSize - fIfd.StreamBase;
    if (Offset < 0 || Offset >= FileBytes || !ReadBlockBytes(Offset, ByteCount, Out))
        return IEFail(fProgress, "TIFF: ", BlockName(), " at offset ", Offset,
                      " lies past the end of the file (", FileBytes, " bytes)");
    const int64_t Wanted = std::max(ByteCount, Need);
    CutOff = Wanted > 0 && int64_t(Out.size()) < Wanted;
    if (CutOff && Need > 0 && int64_t(Out.size()) < Need)
        return IEFail(fProgress, "TIFF: ", BlockName(),
                      " is cut off by the end of the file: ", Out.size(), " of its ", Need,
                      " bytes at offset ", Offset);
    return true;
}

bool TPixelReader::DecodedShort(int64_t Offset, int64_t ByteCount, bool CutOff, size_t Got,
                                size_t Expected) {
    if (Got >= Expected) return true;
    // The data break off before the block is full: a file cut short fails; data that are
    // all there but end early (or are damaged) keep the rows they give.
    if (CutOff)
        return IEFail(fProgress, "TIFF: ", BlockName(), " is cut off by the end of the file (",
                      ByteCount, " bytes at offset ", Offset, ", the file has ",
                      fStreamSize - fIfd.StreamBase, "); it decodes to ", Got, " of ", Expected,
                      " bytes");
    IEWarn(fProgress, "TIFF: ", BlockName(), " decodes to ", Got, " of ", Expected,
           " bytes; the rest is left blank");
    return true;
}

bool TPixelReader::DecodeBlock(int64_t Offset, int64_t ByteCount, size_t Expected, int BlockWidth,
                               int BlockRows, int SamplesInBlock, std::vector<uint8_t>& Out) {
    std::vector<uint8_t> In;
    const int C = fPage.Compression;
    bool CutOff = false;
    if (Offset == 0 && ByteCount == 0 && C != kCompOJPEG) {
        // No data at all (some writers leave an unused plane out like this).
        IEWarn(fProgress, "TIFF: ", BlockName(), " has no data (offset 0, 0 bytes); its rows ",
               "are left blank");
        Out.assign(Expected, 0);
        return true;
    }
    if (C == kCompNone) {
        // An uncompressed block whose byte count is short is read at its expected size; the
        // file must hold that much.
        const int64_t Want = std::max<int64_t>(ByteCount, int64_t(Expected));
        if (!ReadBlockData(Offset, Want, Want, Out, CutOff)) return false;
        if (fPage.FillOrder == 2) TIFFReverseBits(Out);
        Out.resize(Expected, 0);
        return true;
    }
    if (C == kCompJPEG || C == kCompOJPEG) {
        // JPEG data is never bit-reversed; its samples come out 8 bits each, no predictor.
        if (C == kCompJPEG && !ReadBlockData(Offset, ByteCount, 0, In, CutOff)) return false;
        TTIFFJpegBlock Block;
        Block.Photometric = fPage.Photometric;
        Block.Components = SamplesInBlock;
        Block.Width = BlockWidth;
        Block.Height = BlockRows;
        // Old-style pages are drawn with each chroma sample covering its pixels (as libtiff
        // draws them); an EXIF thumbnail is a plain JPEG file and is decoded like one.
        Block.FancyUpsampling = C == kCompJPEG || fExifThumb;
        Block.MaxMemory =
            long(std::min<int64_t>(fProgress.Limits.MaxPixels * 8 + (64 << 20), int64_t(1) << 40));
        // A strip cut off by the end of the file would decode into the library's grey.
        if (CutOff)
            return IEFail(fProgress, "TIFF: ", BlockName(), " is cut off by the end of the file (",
                          ByteCount, " bytes at offset ", Offset, ", the file has ",
                          fStreamSize - fIfd.StreamBase, ")");
        std::string Why, Damage;
        const bool Ok = C == kCompJPEG
                            ? TIFFDecodeJpegBlock(fJpegTables, In, Block, Out, Why, &Damage)
                            : TIFFDecodeJpegBlock({}, fOldJpeg, Block, Out, Why, &Damage);
        if (!Ok) return IEFail(fProgress, "TIFF: ", BlockName(), " at offset ", Offset, ": ", Why);
        if (!Damage.empty())
            IEWarn(fProgress, "TIFF: ", BlockName(), ": ", Damage,
                   "; parts of the picture may be damaged");
        Out.resize(Expected, 0);
        return true;
    }
    if (!ReadBlockData(Offset, ByteCount, 0, In, CutOff)) return false;
    if (fPage.FillOrder == 2) TIFFReverseBits(In);
    switch (C) {
        case kCompLZW: {
            TIETIFFLZWDecompFunc Func = fParams.TIFF_LZWDecompFunc;
            if (!Func) Func = TIFFLZWDecompress;
            if (!Func(In, Out, Expected))
                return IEFail(fProgress, "TIFF: corrupt LZW data in ", BlockName(), " at offset ",
                              Offset);
            if (!DecodedShort(Offset, ByteCount, CutOff, Out.size(), Expected)) return false;
            break;
        }
        case kCompAdobeDeflate:
        case kCompDeflate:
            if (TIFFInflate(In, Out, Expected) == TInflateResult::Failed)
                return IEFail(fProgress, "TIFF: Deflate data of ", BlockName(), " at offset ",
                              Offset, " could not be inflated");
            if (!DecodedShort(Offset, ByteCount, CutOff, Out.size(), Expected)) return false;
            break;
        case kCompPackBits: {
            Out.assign(Expected, 0);
            const TPackBitsDecoded Got = PackBitsDecode(In, Out);
            if (!DecodedShort(Offset, ByteCount, CutOff, Got.Written, Expected)) return false;
            break;
        }
        case kCompCCITTRLE:
        case kCompCCITTFax3:
        case kCompCCITTFax4: {
            // Bilevel rows only (checked before); a bad code keeps the rows before it.
            Out.assign(Expected, 0);
            const TCCITTScheme Scheme = C == kCompCCITTRLE    ? TCCITTScheme::ModifiedHuffman
                                        : C == kCompCCITTFax3 ? TCCITTScheme::Group3
                                                              : TCCITTScheme::Group4;
            const TCCITTDecodeResult R =
                CCITTDecode(In, BlockWidth, BlockRows, Expected / size_t(BlockRows), Scheme,
                            fPage.T4Options, Out.data());
            return FaxRowsDecoded(Offset, ByteCount, CutOff, R, BlockRows);
        }
        default:
            return IEFail(fProgress, "TIFF: compression ", C, " is not supported");
    }
    Out.resize(Expected, 0);
    const size_t RowBytes = BlockRows > 0 ? Expected / size_t(BlockRows) : 0;
    if (fPage.Predictor == 2 && fPage.Bits >= 8) {
        TIFFUndoHorizontalPredictor(Out.data(), RowBytes, size_t(BlockRows), BlockWidth,
                                    SamplesInBlock, fPage.Bits, fIfd.LittleEndian);
    } else if (fPage.Predictor == 3) {
        if (!TIFFUndoFloatPredictor(Out.data(), RowBytes, size_t(BlockRows), BlockWidth,
                                    SamplesInBlock, fPage.Bits, fIfd.LittleEndian))
            return IEFail(fProgress, "TIFF: floating-point predictor on ", fPage.Bits,
                          "-bit samples");
    }
    return true;
}

// A fax block that gave fewer rows than it holds, or rows broken off at a bad code: cut off
// by the end of the file, it fails; otherwise the rows decoded are kept, the rest white, and
// a warning says which rows. A page ended by group 3's return to control is whole.
bool TPixelReader::FaxRowsDecoded(int64_t Offset, int64_t ByteCount, bool CutOff,
                                  const TCCITTDecodeResult& R, int BlockRows) {
    const bool Short = R.Rows < BlockRows && !R.PageEnded;
    if (!Short && R.BrokenRows == 0) return true;
    if (CutOff)
        return IEFail(fProgress, "TIFF: ", BlockName(), " is cut off by the end of the file (",
                      ByteCount, " bytes at offset ", Offset, ", the file has ",
                      fStreamSize - fIfd.StreamBase, "); its fax data give ", R.Rows, " of ",
                      BlockRows, " rows");
    if (R.BrokenRows > 0)
        IEWarn(fProgress, "TIFF: ", BlockName(), ": bad fax code in ", R.BrokenRows,
               R.BrokenRows == 1 ? " row" : " rows", " from row ", R.FirstBroken + 1, " of ",
               BlockRows, "; the rest of such a row is left white");
    if (Short)
        IEWarn(fProgress, "TIFF: ", BlockName(), ": the fax data end after row ", R.Rows, " of ",
               BlockRows, "; the rows after it are left white");
    return true;
}

void TPixelReader::YCbCrToRGB(const std::vector<uint8_t>& In, int BlockWidth, int BlockRows,
                              std::vector<uint8_t>& Out) const {
    const int H = fPage.YCbCrSubH, V = fPage.YCbCrSubV;
    const double LR = fIfd.ReadRational(kTagYCbCrCoefficients, 0, 0.299);
    const double LG = fIfd.ReadRational(kTagYCbCrCoefficients, 1, 0.587);
    const double LB = fIfd.ReadRational(kTagYCbCrCoefficients, 2, 0.114);
    double Ref[6] = {0, 255, 128, 255, 128, 255};
    if (fIfd.GetDataNum(kTagReferenceBlackWhite) >= 6)
        for (int i = 0; i < 6; ++i)
            Ref[i] = fIfd.ReadRational(kTagReferenceBlackWhite, uint64_t(i), Ref[i]);
    auto Scale = [&](int Value, int k, double Full) {
        const double Den = Ref[2 * k + 1] - Ref[2 * k];
        return Den == 0 ? 0.0 : (Value - Ref[2 * k]) * Full / Den;
    };
    Out.assign(size_t(BlockWidth) * size_t(BlockRows) * 3, 0);
    const int UnitsAcross = (BlockWidth + H - 1) / H;
    const int UnitsDown = (BlockRows + V - 1) / V;
    const size_t UnitBytes = size_t(H * V + 2);
    for (int uy = 0; uy < UnitsDown; ++uy)
        for (int ux = 0; ux < UnitsAcross; ++ux) {
            const size_t U = (size_t(uy) * size_t(UnitsAcross) + size_t(ux)) * UnitBytes;
            if (U + UnitBytes > In.size()) return;
            const double Cb = Scale(In[U + size_t(H * V)], 1, 127.0);
            const double Cr = Scale(In[U + size_t(H * V) + 1], 2, 127.0);
            for (int j = 0; j < V; ++j)
                for (int i = 0; i < H; ++i) {
                    const int x = ux * H + i, y = uy * V + j;
                    if (x >= BlockWidth || y >= BlockRows) continue;
                    const double Y = Scale(In[U + size_t(j * H + i)], 0, 255.0);
                    const double R = Y + Cr * (2 - 2 * LR);
                    const double B = Y + Cb * (2 - 2 * LB);
                    const double G = LG == 0 ? Y : (Y - LB * B - LR * R) / LG;
                    uint8_t* P = Out.data() + (size_t(y) * size_t(BlockWidth) + size_t(x)) * 3;
                    auto C8 = [](double D) {
                        return uint8_t(!(D > 0) ? 0 : D >= 255 ? 255 : std::lround(D));
                    };
                    P[0] = C8(R);
                    P[1] = C8(G);
                    P[2] = C8(B);
                }
        }
}

bool TPixelReader::PrepareOldJpeg(const std::vector<int64_t>& Offsets,
                                  const std::vector<int64_t>& Counts) {
    // Only the form with an interchange-format block is read: without one, the stream would
    // have to be rebuilt from the separate table tags, which writers filled inconsistently.
    const int64_t Where = fIfd.ReadInteger(kTagJPEGInterchangeFormat, 0, 0);
    if (Where <= 0)
        return IEFail(fProgress, "TIFF: old-style JPEG without an interchange-format offset");
    if (fIfd.ReadInteger(kTagJPEGProc, 0, 1) != 1)
        return IEFail(fProgress, "TIFF: old-style JPEG of lossless processing");
    // Without a length, the stream runs to the end of the last strip (or of the file).
    int64_t Length = fIfd.ReadInteger(kTagJPEGInterchangeFormatLength, 0, 0);
    if (Length <= 0) {
        for (size_t i = 0; i < Offsets.size(); ++i) {
            const int64_t Count = i < Counts.size() ? Counts[i] : 0;
            if (Offsets[i] >= Where && Count > 0)
                Length = std::max(Length, Offsets[i] - Where + Count);
        }
        if (Length <= 0) Length = fStreamSize;
    }
    std::vector<uint8_t> Interchange;
    if (!ReadBlockBytes(Where, Length, Interchange) || Interchange.empty())
        return IEFail(fProgress, "TIFF: old-style JPEG stream at offset ", Where,
                      " beyond the file's ", fStreamSize, " bytes");
    // The strips are needed only when the block holds no scan; they are read all the same
    // (bounded by the file) to keep one path.
    std::vector<std::vector<uint8_t>> Strips;
    int64_t Total = 0;
    for (size_t i = 0; i < Offsets.size() && Total <= fStreamSize; ++i) {
        std::vector<uint8_t> Strip;
        if (Offsets[i] == Where) break;  // the strips lie inside the block itself
        if (ReadBlockBytes(Offsets[i], i < Counts.size() ? Counts[i] : 0, Strip)) {
            Total += int64_t(Strip.size());
            Strips.push_back(std::move(Strip));
        }
    }
    std::string Why;
    fOldJpeg = TIFFBuildOldJpegStream(Interchange, Strips, fPage.RowsPerStrip, Why);
    if (fOldJpeg.empty()) return IEFail(fProgress, "TIFF: ", Why);
    return true;
}

// A page this reader can decode: size within the limits, a known compression and a layout
// that compression allows.
bool TPixelReader::CheckPage(bool IsExifThumb) {
    const TPage& P = fPage;
    if (IsExifThumb && (P.Width > kMaxExifThumb || P.Height > kMaxExifThumb))
        return IEFail(fProgress, "TIFF: EXIF thumbnail ", P.Width, " x ", P.Height, " exceeds ",
                      kMaxExifThumb, " x ", kMaxExifThumb);
    if (!IECheckImageSize(fProgress, P.Width, P.Height)) return false;
    if (P.Samples < 1 || P.Samples > 64)
        return IEFail(fProgress, "TIFF: ", P.Samples, " samples per pixel");
    if (P.Bits < 1 || (P.Bits > 32 && P.Bits != 64))
        return IEFail(fProgress, "TIFF: ", P.Bits, " bits per sample");

    const int C = P.Compression;
    const bool Fax = C == kCompCCITTRLE || C == kCompCCITTFax3 || C == kCompCCITTFax4;
    const bool Jpeg = C == kCompJPEG || C == kCompOJPEG;
    const bool Known = C == kCompNone || C == kCompLZW || C == kCompAdobeDeflate ||
                       C == kCompDeflate || C == kCompPackBits || Fax || Jpeg;
    if (!Known) return IEFail(fProgress, "TIFF: compression ", C, " is not supported");
    if (Jpeg && P.Bits != 8)
        return IEFail(fProgress, "TIFF: JPEG compression ", C, " of ", P.Bits, "-bit samples");
    if (Jpeg && P.Photometric == 6 && (P.Samples != 3 || P.Planar != 1))
        return IEFail(fProgress, "TIFF: JPEG-compressed YCbCr data of ", P.Samples,
                      " samples, planar configuration ", P.Planar);
    if (Fax && (P.Samples != 1 || P.Bits != 1))
        return IEFail(fProgress, "TIFF: CCITT compression ", C, " of ", P.Samples, " samples of ",
                      P.Bits, " bits");
    return true;
}

// Layout of the blocks and their offsets and byte counts: a strip is a block as wide as the
// picture.
bool TPixelReader::PlanBlocks() {
    const TPage& P = fPage;
    const int C = P.Compression;
    fTiled = P.TileWidth > 0 || P.TileLength > 0;
    fPlanes = P.Planar == 2 ? P.Samples : 1;
    fSamplesInBlock = P.Planar == 2 ? 1 : P.Samples;
    if (fTiled) {
        if (P.TileWidth <= 0 || P.TileLength <= 0 || P.TileWidth > 65536 || P.TileLength > 65536)
            return IEFail(fProgress, "TIFF: tile size ", P.TileWidth, " x ", P.TileLength);
        if (!IECheckImageSize(fProgress, P.TileWidth, P.TileLength)) return false;
        fBlockW = P.TileWidth;
        fBlockH = P.TileLength;
    } else {
        fBlockW = P.Width;
        fBlockH = P.RowsPerStrip;
    }
    const int64_t Across = (P.Width + fBlockW - 1) / fBlockW;
    const int64_t Down = (P.Height + fBlockH - 1) / fBlockH;
    const int64_t PerPlane = Across * Down;
    const uint64_t Wanted = uint64_t(PerPlane) * uint64_t(fPlanes);
    const uint16_t OffTag =
        fTiled && fIfd.FindTAG(kTagTileOffsets) ? kTagTileOffsets : kTagStripOffsets;
    const uint16_t CountTag = OffTag == kTagTileOffsets ? kTagTileByteCounts : kTagStripByteCounts;
    if (P.GetTile >= 0) {
        // One tile of the page (of each plane): its entries among all the page's tiles.
        const int64_t All =
            ((P.FullWidth + fBlockW - 1) / fBlockW) * ((P.FullHeight + fBlockH - 1) / fBlockH);
        if (P.GetTile >= All)
            return IEFail(fProgress, "TIFF: tile ", P.GetTile, " of a page of ", All, " tiles");
        const std::vector<int64_t> AllOffsets =
            fIfd.ReadArrayIntegers(OffTag, uint64_t(All) * uint64_t(fPlanes));
        const std::vector<int64_t> AllCounts =
            fIfd.ReadArrayIntegers(CountTag, uint64_t(All) * uint64_t(fPlanes));
        for (int p = 0; p < fPlanes; ++p) {
            const size_t i = size_t(int64_t(p) * All + P.GetTile);
            if (i >= AllOffsets.size()) break;
            fOffsets.push_back(AllOffsets[i]);
            fCounts.push_back(i < AllCounts.size() ? AllCounts[i] : 0);
        }
    } else {
        fOffsets = fIfd.ReadArrayIntegers(OffTag, Wanted);
        fCounts = fIfd.ReadArrayIntegers(CountTag, Wanted);
    }
    if (C == kCompOJPEG) {
        // The strips join into one JPEG stream, decoded as a single block of the whole page.
        if (!PrepareOldJpeg(fOffsets, fCounts)) return false;
        fOffsets.assign(1, 0);
        fCounts.assign(1, 0);
        fBlockW = P.Width;
        fBlockH = P.Height;
    }
    if (fOffsets.empty()) return IEFail(fProgress, "TIFF: no strip offsets");
    if (C == kCompJPEG) fJpegTables = fIfd.ReadRawData(kTagJPEGTables, 1 << 20);
    // A single strip per plane holds every row, whatever RowsPerStrip says.
    if (!fTiled && uint64_t(fOffsets.size()) == uint64_t(fPlanes) && Down > 1) {
        fBlockH = P.Height;
    }
    fAcross = (P.Width + fBlockW - 1) / fBlockW;
    fPerPlane = fAcross * ((P.Height + fBlockH - 1) / fBlockH);
    return true;
}

// Bytes of a decoded block of Rows rows.
std::optional<int64_t> TPixelReader::BlockBytesOf(int64_t Rows) const {
    const TPage& P = fPage;
    if (fSubsampled) {
        const int64_t Units =
            ((fBlockW + P.YCbCrSubH - 1) / P.YCbCrSubH) * ((Rows + P.YCbCrSubV - 1) / P.YCbCrSubV);
        return IESafeMul(Units, P.YCbCrSubH * P.YCbCrSubV + 2);
    }
    return IESafeMul(fRowBytes, Rows);
}

// Bytes of one decoded block row and of a whole block, held to what the file can give.
bool TPixelReader::PlanBlockBytes() {
    const TPage& P = fPage;
    const int C = P.Compression;
    const bool Jpeg = C == kCompJPEG || C == kCompOJPEG;
    fSubsampled = P.Photometric == 6 && !Jpeg && P.Bits == 8 && P.Samples >= 3 && P.Planar == 1;
    if (P.Photometric == 6 && !Jpeg && !fSubsampled)
        return IEFail(fProgress, "TIFF: YCbCr data of ", P.Samples, " samples of ", P.Bits,
                      " bits, planar configuration ", P.Planar);
    const auto RowBytes = IERowBytes(fBlockW, int64_t(fSamplesInBlock) * P.Bits);
    if (!RowBytes) return IEFail(fProgress, "TIFF: block row of ", fBlockW, " pixels too large");
    fRowBytes = *RowBytes;
    const auto FullBlock = BlockBytesOf(fBlockH);
    const auto Total = IESafeMul(*RowBytes, P.Height, fPlanes);
    if (!FullBlock || !Total || *FullBlock > (int64_t(1) << 32))
        return IEFail(fProgress, "TIFF: block of ", fBlockW, " x ", fBlockH, " too large");
    int64_t MaxRatio = MaxRatioOf(C);
    const bool Fax = C == kCompCCITTRLE || C == kCompCCITTFax3 || C == kCompCCITTFax4;
    if (*Total > kLargeDataBytes && !Fax && MaxRatio > kLargeDataMaxRatio)
        MaxRatio = kLargeDataMaxRatio;
    return IECheckDataRatio(fProgress, *Total, CodedBytes(), MaxRatio);
}

// The bytes of the file the blocks can be decoded from: each byte counted once, however many
// blocks point at it, so that a few kilobytes shared by thousands of strips do not pass for a
// file of their total size. Without byte counts for every block, the whole file.
int64_t TPixelReader::CodedBytes() const {
    if (fPage.Compression == kCompOJPEG || fCounts.size() < fOffsets.size()) return fStreamSize;
    std::vector<std::pair<int64_t, int64_t>> Ranges;
    Ranges.reserve(fOffsets.size());
    for (size_t i = 0; i < fOffsets.size(); ++i) {
        if (fCounts[i] <= 0) return fStreamSize;
        const int64_t Start = std::clamp<int64_t>(fOffsets[i], 0, fStreamSize);
        const int64_t End = Start + std::min(fCounts[i], fStreamSize - Start);
        if (End > Start) Ranges.emplace_back(Start, End);
    }
    // No strip inside the file at all: the strips themselves say what is wrong when read.
    if (Ranges.empty()) return fStreamSize;
    std::sort(Ranges.begin(), Ranges.end());
    int64_t Covered = 0, Reached = 0;
    for (const auto& [Start, End] : Ranges) {
        if (End <= Reached) continue;
        Covered += End - std::max(Start, Reached);
        Reached = End;
    }
    return Covered;
}

// The picture as it will be held (in its target format, with its alpha mask; nothing of it
// when the rows stream) and the decoded blocks of every plane, with a row of tiles in 24-bit
// rows when tiles stream, within the load budget.
bool TPixelReader::CheckBudget(const TTIFFSampleLayout& L, bool WantAlpha) {
    const TIEPixelFormat Target = TIFFTargetFormat(L, fParams.NativePixelFormat);
    const bool Alpha = WantAlpha && L.AlphaSample >= 0 && Target != ie1g;
    TIELoadNeed Need{fPage.Width, fPage.Height, fStreamed ? 0 : IEPictureBits(Target, Alpha)};
    auto Work = IESafeMul(*BlockBytesOf(fBlockH), fPlanes);
    if (Work && fStreamed && fTiled) {
        const auto Band = IESafeMul(fPage.Width, fBlockH, 3);
        Work = Band ? IESafeAdd(*Work, *Band) : std::nullopt;
    }
    Need.WorkBytes = Work.value_or(INT64_MAX / 2);
    return IECheckLoadBudget(fProgress, Need);
}

// How the converter reads the samples: photometric, depth, alpha and palette.
TTIFFSampleLayout TPixelReader::SampleLayout(bool IgnoreAlpha) const {
    const TPage& P = fPage;
    TTIFFSampleLayout L;
    L.Photometric = fSubsampled || (P.Photometric == 6) ? 2 : P.Photometric;
    L.SamplesPerPixel = fSubsampled ? 3 : P.Samples;
    L.BitsPerSample = P.Bits;
    L.SampleFormat = P.SampleFormat;
    L.LittleEndian = fIfd.LittleEndian;
    if (P.Software.rfind("Look@Molli v1.1", 0) == 0) L.GreyShift12 = 8;
    // Alpha: the first extra sample when it is alpha, or an extra sample without a type.
    int Base = (P.Photometric == 2 || P.Photometric == 6 || P.Photometric == 8) ? 3
               : P.Photometric == 5                                             ? 4
                                                                                : 1;
    if (!fSubsampled && P.Samples > Base && !IgnoreAlpha) {
        const int64_t Type = P.ExtraSamples.empty() ? 0 : P.ExtraSamples[0];
        if (Type == 1 || Type == 2 || P.ExtraSamples.empty() || (P.Samples == 4 && Base == 3)) {
            L.AlphaSample = Base;
            L.Associated = Type == 1;
        }
    }
    if (P.Photometric == 3) {
        const uint64_t Entries = uint64_t(1) << std::min(P.Bits, 16);
        std::vector<int64_t> Map = fIfd.ReadArrayIntegers(kTagColorMap, Entries * 3);
        const size_t N = Map.size() / 3;
        // Some writers store 8-bit colour maps; 16-bit maps have values above 255.
        const bool Wide = std::any_of(Map.begin(), Map.end(), [](int64_t V) { return V > 255; });
        for (size_t i = 0; i < N; ++i) {
            auto C8 = [&](int64_t V) { return uint8_t(Wide ? (V >> 8) & 0xFF : V & 0xFF); };
            L.Palette.push_back(CreateRGB(C8(Map[i]), C8(Map[N + i]), C8(Map[2 * N + i])));
        }
    }
    return L;
}

// The format the rows become, and the converter to it.
bool TPixelReader::SetupConversion(const TTIFFSampleLayout& L) {
    fTarget = TIFFTargetFormat(L, fParams.NativePixelFormat);
    fInvertBits = fTarget == ie1g && fPage.Photometric == 0;
    std::string Why;
    if (fTarget != ie1g && !fConv.Setup(L, fTarget, Why)) return IEFail(fProgress, "TIFF: ", Why);
    return true;
}

// Whether the rows go to the sink: a page read into 24-bit colour without an alpha mask,
// whose rows are not turned after the read, and which the sink takes. False with Aborting
// set when even the streamed path is over the load budget.
bool TPixelReader::BeginStream(const TTIFFSampleLayout& L, bool WantAlpha) {
    const TPage& P = fPage;
    if (!fSink || fExifThumb || fTarget != ie24RGB || (WantAlpha && L.AlphaSample >= 0))
        return false;
    if (fParams.TIFF_EnableAdjustOrientation && P.Orientation >= 2 && P.Orientation <= 8)
        return false;
    fStreamed = true;
    if (!CheckBudget(L, WantAlpha)) return fStreamed = false;
    fStreamed = fSink->Begin(int(P.Width), int(P.Height), fTarget, fParams);
    if (fStreamed && fTiled) fBand.resize(size_t(P.Width) * size_t(fBlockH) * 3);
    return fStreamed;
}

// The picture in the target format (white for bilevel pages, as a page with missing strips
// would show; black for others when blocks have no offset), and an opaque alpha mask when the
// samples carry alpha.
bool TPixelReader::AllocatePicture(TIEBitmap& Bitmap, const TTIFFSampleLayout& L, bool WantAlpha) {
    const TPage& P = fPage;
    if (!Bitmap.Allocate(int(P.Width), int(P.Height), fTarget))
        return IEFail(fProgress, "TIFF: cannot allocate ", P.Width, " x ", P.Height);
    if (fTarget == ie1g) {
        for (int y = 0; y < Bitmap.Height(); ++y)
            std::memset(Bitmap.GetScanLine(y), 0xFF, size_t(Bitmap.RowLen()));
    } else if (uint64_t(fOffsets.size()) < uint64_t(fPerPlane)) {
        // Rows of blocks that have no offset in any plane are never put.
        for (int y = 0; y < Bitmap.Height(); ++y)
            std::memset(Bitmap.GetScanLine(y), 0, size_t(Bitmap.RowLen()));
    }
    if (fTarget == ie8p) {
        for (size_t i = 0; i < L.Palette.size() && i < 256; ++i)
            Bitmap.SetPalette(int(i), L.Palette[i]);
    }
    if (WantAlpha && L.AlphaSample >= 0 && fTarget != ie1g) {
        fMask = std::make_unique<TIEMask>();
        if (!fMask->AllocateBits(int(P.Width), int(P.Height), 8))
            return IEFail(fProgress, "TIFF: cannot allocate the alpha mask");
        for (int y = 0; y < int(P.Height); ++y)
            std::memset(fMask->GetScanLine(y), 255, size_t(fMask->fRowlen));
    }
    return true;
}

uint8_t* TPixelReader::SinkRow(int Y) {
    if (Y >= fSinkEnd) {
        fSink->Written(Y);
        int Count = 0;
        fSinkRows = fSink->Rows(Y, Count, fSinkStride);
        fSinkFirst = Y;
        fSinkEnd = Y + std::max(Count, 1);
    }
    return fSinkRows + size_t(Y - fSinkFirst) * fSinkStride;
}

uint8_t* TPixelReader::BandRow(int64_t Y) {
    return fBand.data() + size_t(Y - fBandTop) * size_t(fPage.Width) * 3;
}

uint8_t* TPixelReader::RowOf(TIEBitmap& Bitmap, int64_t Y) {
    if (!fStreamed) return Bitmap.GetScanLine(int(Y));
    return fTiled ? BandRow(Y) : SinkRow(int(Y));
}

void TPixelReader::StreamBlock(int64_t Bx, int64_t By, int64_t Rows, bool HasData) {
    const TPage& P = fPage;
    const int64_t End = std::min(By + Rows, P.Height);
    const int64_t Cols = std::min(fBlockW, P.Width - Bx);
    if (!HasData)
        for (int64_t y = By; y < End; ++y)
            std::memset((fTiled ? BandRow(y) : SinkRow(int(y))) + Bx * 3, 0, size_t(Cols) * 3);
    if (fTiled) {
        // The row of tiles is complete with its last tile.
        if (Bx + fBlockW < P.Width) return;
        const size_t RowBytes = size_t(P.Width) * 3;
        for (int64_t y = By; y < End; ++y)
            std::memcpy(SinkRow(int(y)), fBand.data() + size_t(y - By) * RowBytes, RowBytes);
    }
    fSink->Written(int(End));
}

// The rows of the decoded block at (Bx, By) into the picture.
void TPixelReader::PutBlockRows(TIEBitmap& Bitmap, int64_t Bx, int64_t By, int64_t Rows) {
    const TPage& P = fPage;
    size_t StepBytes = size_t(fRowBytes);
    if (fSubsampled) {
        YCbCrToRGB(fPlaneData[0], int(fBlockW), int(Rows), fRgb);
        fPlaneData[0].swap(fRgb);
        StepBytes = size_t(fBlockW) * 3;
    }
    const int64_t Cols = std::min(fBlockW, P.Width - Bx);
    for (int64_t r = 0; r < Rows && By + r < P.Height; ++r) {
        const int y = int(By + r);
        uint8_t* Dst = RowOf(Bitmap, y);
        uint8_t* AlphaRow = fMask ? fMask->GetScanLine(y) : nullptr;
        if (fTarget == ie1g) {
            const uint8_t* Src = fPlaneData[0].data() + size_t(r) * StepBytes;
            for (int64_t x = 0; x < Cols; ++x) {
                bool Bit = (Src[x >> 3] >> (7 - (x & 7))) & 1;
                if (fInvertBits) Bit = !Bit;
                const int64_t X = Bx + x;
                if (Bit)
                    Dst[X >> 3] |= uint8_t(0x80 >> (X & 7));
                else
                    Dst[X >> 3] &= uint8_t(~(0x80 >> (X & 7)));
            }
            continue;
        }
        const uint8_t* Src;
        if (fPlanes > 1) {
            for (int p = 0; p < fPlanes; ++p)
                fPlaneRows[size_t(p)] = fPlaneData[size_t(p)].data() + size_t(r) * StepBytes;
            TIFFInterleavePlanes(fPlaneRows, int(Cols), P.Bits, fChunky);
            Src = fChunky.data();
        } else {
            Src = fPlaneData[0].data() + size_t(r) * StepBytes;
        }
        fConv.Convert(Src, Dst, AlphaRow, int(Bx), int(Cols));
    }
}

// Every block of every plane, decoded and put in place; a block missing from the offsets is
// taken as zeros, a block missing in every plane is left as allocated (black). Streamed, the
// rows of each strip or row of tiles go on to the sink as soon as they are complete.
bool TPixelReader::ReadBlocks(TIEBitmap& Bitmap) {
    const TPage& P = fPage;
    fPlaneData.assign(static_cast<size_t>(fPlanes), {});
    fPlaneRows.assign(static_cast<size_t>(fPlanes), nullptr);
    fProgress.Begin(fPerPlane);
    for (int64_t b = 0; b < fPerPlane && !fProgress.Aborting; ++b) {
        const int64_t Bx = (b % fAcross) * fBlockW, By = (b / fAcross) * fBlockH;
        // Tiles hold whole tiles; the last strip only the rows left.
        const int64_t Rows = fTiled ? fBlockH : std::min(fBlockH, P.Height - By);
        const size_t Expected = size_t(*BlockBytesOf(Rows));
        fBandTop = By;
        bool Any = false;
        for (int p = 0; p < fPlanes; ++p) {
            const uint64_t Index = uint64_t(p) * uint64_t(fPerPlane) + uint64_t(b);
            std::vector<uint8_t>& Data = fPlaneData[size_t(p)];
            if (Index >= fOffsets.size()) {
                fBlockIndex = int64_t(Index);
                if (Index == fOffsets.size())
                    IEWarn(fProgress, "TIFF: ", BlockName(),
                           " and those after it have no offset; their rows are left blank");
                Data.assign(Expected, 0);
                continue;
            }
            const int64_t Count = Index < fCounts.size() ? fCounts[Index] : 0;
            fBlockIndex = int64_t(Index);
            if (!DecodeBlock(fOffsets[Index], Count, Expected, int(fBlockW), int(Rows),
                             fSamplesInBlock, Data))
                return false;
            Any = true;
        }
        if (Any) PutBlockRows(Bitmap, Bx, By, Rows);
        if (fStreamed) StreamBlock(Bx, By, Rows, Any);
        if (Any) fProgress.Step();
    }
    return !fProgress.Aborting;
}

bool TPixelReader::Read(TIEBitmap& Bitmap, std::unique_ptr<TIEMask>* AlphaChannel, bool IgnoreAlpha,
                        bool IsExifThumb) {
    fStreamSize = fStream.Size();
    fExifThumb = IsExifThumb;
    if (!CheckPage(IsExifThumb) || !PlanBlocks() || !PlanBlockBytes()) return false;
    const TTIFFSampleLayout L = SampleLayout(IgnoreAlpha);
    const bool WantAlpha = AlphaChannel != nullptr;
    if (!SetupConversion(L)) return false;
    if (!BeginStream(L, WantAlpha)) {
        if (fProgress.Aborting || !CheckBudget(L, WantAlpha) ||
            !AllocatePicture(Bitmap, L, WantAlpha))
            return false;
    }
    if (!ReadBlocks(Bitmap)) return false;
    if (fStreamed && !fSink->Finish(Bitmap))
        return IEFail(fProgress, "TIFF: cannot make the picture of ", fPage.Width, " x ",
                      fPage.Height, " rows");
    if (fMask && AlphaChannel) *AlphaChannel = std::move(fMask);
    return true;
}

// The directory's values that lay out and decode the page's pixels; with TIFF_GetTile, the
// page is that one tile.
TPage ReadPage(const TIETIFFIFDReader& D, const TIOParams& IOParams) {
    TPage P;
    P.TileWidth = D.ReadInteger(kTagTileWidth, 0, -1);
    P.TileLength = D.ReadInteger(kTagTileLength, 0, -1);
    P.Width = D.ReadInteger(kTagImageWidth, 0, 0);
    P.Height = D.ReadInteger(kTagImageLength, 0, 0);
    P.Samples = int(std::clamp<int64_t>(D.ReadInteger(kTagSamplesPerPixel, 0, 1), 0, 65535));
    P.Bits = int(std::clamp<int64_t>(D.ReadInteger(kTagBitsPerSample, 0, 1), 0, 65535));
    P.RowsPerStrip = D.ReadInteger(kTagRowsPerStrip, 0, P.Height);
    if (P.RowsPerStrip <= 0 || P.RowsPerStrip > P.Height) P.RowsPerStrip = P.Height;
    P.SampleFormat = int(D.ReadInteger(kTagSampleFormat, 0, 1));
    P.Photometric = int(D.ReadInteger(kTagPhotometric, 0, 2));
    P.Planar = int(D.ReadInteger(kTagPlanarConfiguration, 0, 1));
    if (P.Samples == 1) P.Planar = 1;
    P.Orientation = int(D.ReadInteger(kTagOrientation, 0, 1));
    P.Compression = int(D.ReadInteger(kTagCompression, 0, 1));
    P.Predictor = int(D.ReadInteger(kTagPredictor, 0, 1));
    P.T4Options = D.ReadInteger(kTagT4Options, 0, 0);
    P.T6Options = D.ReadInteger(kTagT6Options, 0, 0);
    P.FillOrder = int(D.ReadInteger(kTagFillOrder, 0, 1));
    if (P.FillOrder != 1 && P.FillOrder != 2) P.FillOrder = 1;
    P.Software = D.ReadString(kTagSoftware);
    P.ExtraSamples = D.ReadArrayIntegers(kTagExtraSamples, 64);
    P.YCbCrSubH = int(D.ReadInteger(kTagYCbCrSubSampling, 0, 2));
    P.YCbCrSubV = int(D.ReadInteger(kTagYCbCrSubSampling, 1, 2));
    if (P.YCbCrSubH != 1 && P.YCbCrSubH != 2 && P.YCbCrSubH != 4) P.YCbCrSubH = 2;
    if (P.YCbCrSubV != 1 && P.YCbCrSubV != 2 && P.YCbCrSubV != 4) P.YCbCrSubV = 2;
    const bool Bilevel = P.Samples == 1 && P.Bits == 1;
    if (Bilevel && P.Compression >= 1 && P.Compression <= 4 && P.Photometric == 2)
        P.Photometric = 0;
    if (Bilevel && P.Photometric == 2) P.Photometric = 1;
    P.FullWidth = P.Width;
    P.FullHeight = P.Height;
    if (IOParams.TIFF_GetTile >= 0 && P.TileWidth > 0 && P.TileLength > 0) {
        P.GetTile = IOParams.TIFF_GetTile;
        // One tile is read: the page is that tile.
        P.Width = std::min(P.Width, P.TileWidth);
        P.Height = std::min(P.Height, P.TileLength);
    }
    return P;
}

// An interchange-format JPEG stream (old-style JPEG, and every JPEG thumbnail of an EXIF block,
// whose directory often has no size or sample tags): its frame header gives the size and
// samples the directory lacks.
void TakeInterchangeJpeg(TPage& P, const TIETIFFIFDReader& D, TIEStream& Stream, int64_t Base,
                         const TTIFFReadOptions& Options) {
    const int64_t Jif = D.ReadInteger(kTagJPEGInterchangeFormat, 0, 0);
    if (Jif <= 0 ||
        !(P.Compression == kCompOJPEG ||
          (Options.IsExifThumb && P.Compression != kCompJPEG && P.Compression != kCompLZW)))
        return;
    P.Compression = kCompOJPEG;
    TIEByteReader R(Stream, Base + Jif, 4096);
    std::vector<uint8_t> Head(size_t(std::max<int64_t>(0, R.Size())));
    if (!R.Read(Head.data(), int64_t(Head.size()))) Head.clear();
    int W = 0, H = 0, Comps = 0;
    if ((Options.IsExifThumb || P.Width <= 0 || P.Height <= 0) &&
        TIFFJpegFrameSize(Head, W, H, Comps) && Comps >= 1 && Comps <= 4) {
        P.Width = W;
        P.Height = H;
        P.Samples = Comps;
        P.Bits = 8;
        P.Planar = 1;
        P.Photometric = Comps == 3 ? 6 : Comps == 4 ? 5 : 1;
        P.RowsPerStrip = H;
    }
}

// The page's size, layout, names and resolution into the parameters.
void DescribePage(const TPage& P, const TIETIFFIFDReader& D, const TTIFFHeader& Header, int Pages,
                  TIOParams& IOParams) {
    IOParams.BitsPerSample = P.Bits;
    IOParams.SamplesPerPixel = P.Samples;
    IOParams.Width = int(std::clamp<int64_t>(P.Width, 0, INT32_MAX));
    IOParams.Height = int(std::clamp<int64_t>(P.Height, 0, INT32_MAX));
    IOParams.OriginalWidth = IOParams.Width;
    IOParams.OriginalHeight = IOParams.Height;
    IOParams.TIFF_BigTIFF = Header.BigTIFF;
    IOParams.TIFF_ByteOrder = Header.LittleEndian ? ioLittleEndian : ioBigEndian;
    IOParams.ImageCount = Pages;
    IOParams.TIFF_ImageCount = Pages;
    IOParams.SetTIFF_Orientation(P.Orientation);
    IOParams.TIFF_PlanarConf = P.Planar;
    IOParams.TIFF_FillOrder = P.FillOrder;
    IOParams.TIFF_NewSubfileType = int(D.ReadInteger(kTagNewSubfileType, 0, 0));
    IOParams.TIFF_Compression = CompressionEnum(P.Compression, int(P.T4Options));
    if (P.Photometric >= 0 && P.Photometric <= 6)
        IOParams.TIFF_PhotometInterpret = TIOTIFFPhotometInterpret(P.Photometric);
    else if (P.Photometric == 8)
        IOParams.TIFF_PhotometInterpret = ioTIFF_CIELAB;
    IOParams.TIFF_DocumentName = D.ReadString(kTagDocumentName);
    IOParams.TIFF_ImageDescription = D.ReadString(kTagImageDescription);
    IOParams.TIFF_PageName = D.ReadString(kTagPageName);
    IOParams.TIFF_PageNumber = int(D.ReadInteger(kTagPageNumber, 0, -1));
    IOParams.TIFF_PageCount = int(D.ReadInteger(kTagPageNumber, 1, -1));
}

void DescribeResolution(const TIETIFFIFDReader& D, TIOParams& IOParams) {
    const TIEGlobalSettings& G = IEGlobalSettings();
    const double XRes = D.ReadRational(kTagXResolution, 0, G.DefaultDPIX);
    const double YRes = D.ReadRational(kTagYResolution, 0, G.DefaultDPIY);
    const int Unit = int(D.ReadInteger(kTagResolutionUnit, 0, 2));
    const double PerInch = Unit == 3 ? 2.54 : 1.0;
    IOParams.SetDpiX(int(std::clamp(XRes * PerInch, 0.0, 1e6)));
    IOParams.SetDpiY(int(std::clamp(YRes * PerInch, 0.0, 1e6)));
    IOParams.TIFF_XPos = int(std::clamp(D.ReadRational(kTagXPosition, 0, 0) * XRes, -1e9, 1e9));
    IOParams.TIFF_YPos = int(std::clamp(D.ReadRational(kTagYPosition, 0, 0) * YRes, -1e9, 1e9));
}

// The colour profile, IPTC datasets and XMP packet of the page, each within the metadata
// budget.
void ReadPageMetadata(const TIETIFFIFDReader& D, TIOParams& IOParams, TProgressRec& Progress) {
    std::vector<uint8_t> Icc = D.ReadRawData(kTagICCProfile, 16 << 20);
    if (!Icc.empty() && Progress.TakeMetadata(int64_t(Icc.size())))
        IOParams.InputICC.LoadFromBuffer(Icc.data(), Icc.size());
    // IPTC datasets as they stand (the tag's type, often LONG, does not change the bytes).
    std::vector<uint8_t> Iptc = D.ReadRawData(kTagIPTC, 16 << 20);
    std::vector<TIEIPTCInfo> Items;
    if (!Iptc.empty() && Progress.TakeMetadata(int64_t(Iptc.size())) &&
        ParseIPTCBlock(Iptc, Items)) {
        IOParams.IPTC_Info.Items = std::move(Items);
        IOParams.IPTC_Info.UserChanged = false;
    }
    std::vector<uint8_t> Xmp = D.ReadRawData(kTagXMP, 16 << 20);
    if (!Xmp.empty() && Progress.TakeMetadata(int64_t(Xmp.size())))
        IOParams.XMP_Info.assign(Xmp.begin(), Xmp.end());
}

// The directories a page's load has met: the chain's, sorted, and those read beside them.
class TVisitedIFDs {
  public:
    explicit TVisitedIFDs(const std::vector<uint64_t>& SortedChain) : fChain(SortedChain) {}
    // True when Offset is new (and now met).
    bool Insert(uint64_t Offset) {
        return !std::binary_search(fChain.begin(), fChain.end(), Offset) &&
               fMore.insert(Offset).second;
    }

  private:
    const std::vector<uint64_t>& fChain;
    std::set<uint64_t> fMore;
};

// The chain of a file whose pages are loaded in order, walked once for all of them.
struct TChainState final : TIEReaderState {
    int64_t StreamSize = -1, Base = 0;
    uint64_t First = 0;
    std::vector<uint64_t> Chain, Sorted;
};

// The page's directory (or its sub-directory TIFF_SubIndex), and the EXIF, GPS and
// interoperability directories it points to.
bool ReadDirectories(TTIFFReaderContext& Ctx, TIEStream& Stream, const TTIFFHeader& Header,
                     int64_t Base, uint64_t Offset, int Index, TVisitedIFDs& Visited,
                     const TIOParams& IOParams, TProgressRec& Progress) {
    TIETIFFIFDReader &MainIFD = Ctx.MainIFD, &ExifIFD = Ctx.ExifIFD, &GpsIFD = Ctx.GpsIFD,
                     &InteropIFD = Ctx.InteropIFD;
    for (TIETIFFIFDReader* Ifd : {&MainIFD, &ExifIFD, &GpsIFD, &InteropIFD}) {
        Ifd->Clear();
        Ifd->LittleEndian = Header.LittleEndian;
        Ifd->IsBigTIFF = Header.BigTIFF;
        Ifd->StreamBase = Base;
    }
    Ctx.HasExifIFD = Ctx.HasGpsIFD = Ctx.HasInteropIFD = false;
    if (!MainIFD.ReadIFD(Stream, Offset))
        return IEFail(Progress, "TIFF: directory ", Index, " cut off");
    // Without its last entries a page would load as something else (grey for colour, one
    // strip for many).
    if (MainIFD.EntriesCutOff > 0)
        return IEFail(Progress, "TIFF: directory ", Index, " at offset ", Offset,
                      " is cut off by the end of the file: ", MainIFD.EntriesCutOff, " of its ",
                      uint64_t(MainIFD.NumTags()) + MainIFD.EntriesCutOff, " entries are missing");

    if (IOParams.TIFF_SubIndex >= 0 && MainIFD.FindTAG(kTagSubIFDs)) {
        const std::vector<int64_t> Subs =
            MainIFD.ReadArrayIntegers(kTagSubIFDs, uint64_t(IOParams.TIFF_SubIndex) + 1);
        if (size_t(IOParams.TIFF_SubIndex) < Subs.size()) {
            const uint64_t Off = uint64_t(Subs[size_t(IOParams.TIFF_SubIndex)]);
            TIETIFFIFDReader Sub = MainIFD;
            if (Visited.Insert(Off) && Sub.ReadIFD(Stream, Off) && Sub.NumTags() > 0) MainIFD = Sub;
        }
    }
    // The EXIF, GPS and interoperability directories, each read once: a pointer back to any
    // directory read before is ignored.
    auto ReadSub = [&](const TIETIFFIFDReader& From, uint16_t Tag, TIETIFFIFDReader& To) {
        if (!From.FindTAG(Tag)) return false;
        const int64_t Off = From.ReadInteger(Tag, 0, 0);
        if (Off <= 0 || !Visited.Insert(uint64_t(Off))) return false;
        return To.ReadIFD(Stream, uint64_t(Off), nullptr, 4096) && To.NumTags() > 0;
    };
    Ctx.HasExifIFD = ReadSub(MainIFD, kTagExifIFD, ExifIFD);
    Ctx.HasGpsIFD = ReadSub(MainIFD, kTagGPSIFD, GpsIFD);
    if (Ctx.HasExifIFD) Ctx.HasInteropIFD = ReadSub(ExifIFD, kTagInteropIFD, InteropIFD);
    return true;
}

}  // namespace

bool TTIFFReaderContext::ReadStream(TIEBitmap& Bitmap, TIEStream& Stream, int& numi,
                                    TIOParams& IOParams, TProgressRec& Progress,
                                    std::unique_ptr<TIEMask>* AlphaChannel,
                                    const TTIFFReadOptions& Options) {
    numi = 0;
    const int64_t Base = Options.TranslateBase ? Stream.Position() : 0;
    TTIFFHeader Header;
    if (Options.ProvidedHeader) {
        Header = *Options.ProvidedHeader;
    } else {
        TIEByteReader R(Stream, Base);
        std::string Why;
        if (!ParseTIFFHeader(R, Header, Why)) return IEFail(Progress, "TIFF: ", Why);
    }
    // Pages loaded in order walk the chain once: a file of many pages is not walked again
    // for each of them.
    TChainState Walked;
    TChainState* Kept = Options.State ? dynamic_cast<TChainState*>(Options.State->get()) : nullptr;
    if (!Kept || Kept->StreamSize != Stream.Size() || Kept->Base != Base ||
        Kept->First != Header.FirstIFD) {
        Walked.StreamSize = Stream.Size();
        Walked.Base = Base;
        Walked.First = Header.FirstIFD;
        Walked.Chain = WalkIFDChain(Stream, Header.LittleEndian, Header.BigTIFF, Base,
                                    Header.FirstIFD, Progress.Limits.MaxFrames);
        Walked.Sorted = Walked.Chain;
        std::sort(Walked.Sorted.begin(), Walked.Sorted.end());
        Kept = &Walked;
        if (Options.State) {
            auto Moved = std::make_unique<TChainState>(std::move(Walked));
            Kept = Moved.get();
            *Options.State = std::move(Moved);
        }
    }
    const std::vector<uint64_t>& Chain = Kept->Chain;
    numi = int(Chain.size());
    const int Index = IOParams.TIFF_ImageIndex;
    if (Index < 0 || Index >= numi)
        return IEFail(Progress, "TIFF: page ", Index, " of a file with ", numi, " pages");
    TVisitedIFDs Visited(Kept->Sorted);
    if (!ReadDirectories(*this, Stream, Header, Base, Chain[size_t(Index)], Index, Visited,
                         IOParams, Progress))
        return false;

    const TIETIFFIFDReader& D = MainIFD;
    TPage P = ReadPage(D, IOParams);
    TakeInterchangeJpeg(P, D, Stream, Base, Options);
    DescribePage(P, D, Header, numi, IOParams);
    if (IOParams.GetMetaData) {
        // Without an EXIF directory, the main directory of an EXIF block holds its tags.
        const TIETIFFIFDReader* Exif =
            HasExifIFD ? &ExifIFD : (Options.IsEXIFData ? &MainIFD : nullptr);
        ReadEXIFFields(MainIFD, Exif, HasGpsIFD ? &GpsIFD : nullptr,
                       HasInteropIFD ? &InteropIFD : nullptr, IOParams);
        if (HasExifIFD) IOParams.EXIF_HasEXIFData = true;
    }
    DescribeResolution(D, IOParams);
    IOParams.TIFF_PhotoshopImageResources = D.ReadRawData(kTagPhotoshopResources, 16 << 20);
    IOParams.TIFF_PhotoshopImageSourceData = D.ReadRawData(kTagImageSourceData, 16 << 20);
    if (IOParams.GetMetaData) ReadPageMetadata(D, IOParams, Progress);

    if (Options.Preview) return true;
    // A page without pixels would load as an empty picture reported as success.
    if (P.Width <= 0 || P.Height <= 0)
        return IEFail(Progress, "TIFF: picture of ", P.Width, " x ", P.Height, " pixels");
    TPixelReader Pixels(Stream, MainIFD, P, IOParams, Progress, Options.RowSink);
    return Pixels.Read(Bitmap, AlphaChannel, Options.IgnoreAlpha, Options.IsExifThumb);
}

bool IEReadTIFF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                TIEReadExtra& Extra) {
    TTIFFReaderContext Context;
    TTIFFReadOptions Options;
    Options.Preview = Extra.Preview;
    Options.TranslateBase = true;
    Options.RowSink = Extra.RowSink;
    Options.State = Extra.State;
    int Pages = 0;
    if (!Context.ReadStream(Bitmap, Stream, Pages, Params, Progress, &Extra.AlphaMask, Options))
        return false;
    const int Orientation = Params.TIFF_Orientation();
    if (Options.Preview || !Params.TIFF_EnableAdjustOrientation || Orientation < 2 ||
        Orientation > 8)
        return true;
    // The transparency mask turns with the picture: it becomes the alpha channel first.
    if (Extra.AlphaMask) {
        const TIEMask& Mask = *Extra.AlphaMask;
        if (!Mask.IsEmpty() && Mask.fWidth == Bitmap.Width() && Mask.fHeight == Bitmap.Height())
            Bitmap.GetAlphaChannel()->CopyFromTIEMask(&Mask);
        Extra.AlphaMask.reset();
    }
    return IEApplyLoadOrientation(Bitmap, Params, Orientation, Progress);
}

}  // namespace tessaly
