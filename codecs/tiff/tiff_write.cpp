/*
 * Encodes one picture as a page of a little-endian classic TIFF file in a stream, in one of three
 * ways: a new file with its own header, a page inserted into an existing chain of directories, or
 * a page appended behind a directory whose position is already known. TTIFFPageWriter::Write runs
 * the steps in order. It first finds the link that must point at the new page. Normalise then fits
 * the parameters and the picture to a form TIFF can hold and picks the rows to write (fW), and
 * MakeContext turns the settled parameters into tag codes. The strips are written before the
 * directory, and the directory goes last, at a word boundary. The free functions wrap this for a
 * single file, for inserting into a stream or file, and for a page writer that chains its pages
 * through a shared TTIFFAppend.
 */
#include "codecs/tiff/tiff_write.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "codecs/exif/exif_write.h"
#include "codecs/exif/tiff_format.h"
#include "codecs/exif/tiff_ifd_read.h"
#include "codecs/exif/tiff_ifd_write.h"
#include "codecs/jpeg_core/jpeg_encode.h"
#include "codecs/jpeg_core/jpeg_meta.h"
#include "codecs/tiff/packbits.h"
#include "codecs/tiff/tiff_ccitt_encode.h"
#include "codecs/tiff/tiff_deflate_encode.h"
#include "codecs/tiff/tiff_lzw_encode.h"
#include "codecs/tiff/tiff_predictor.h"
#include "image/global_settings.h"
#include "image/pixel_convert.h"
#include "image/quantizer.h"
#include "io/byte_writer.h"

namespace tessaly {

using namespace tiff;

namespace {

// Uncompressed data aimed at per strip when TIFF_StripCount is 0.
constexpr int64_t kStripTarget = 524288;

// The decisions the normalisation hands to the strip writer.
struct TTIFFWriterContext {
    // The coder run once on the gathered rows of each LZW strip: the one from the parameters, or
    // TIFFLZWCompress when they give none.
    TIETIFFLZWCompFunc LZWCompFunc = nullptr;
    uint16_t Compression = kCompNone;
    uint32_t T4Options = 0;
    // Takes effect only in fax data (reversed bits) and in the FillOrder tag, which is written for
    // fax compressions only.
    int FillOrder = 1;
    TIOTIFFPhotometInterpret Photomet = ioTIFF_RGB;
    int Predictor = 1;
    // Set only when ChooseOneSampleForm reduces colour rows to indexes; ConvertRow looks up every
    // palette or grey sample of an ie24RGB row through it.
    std::unique_ptr<TIEQuantizer> qt;
    // The first NCol entries are the palette, filled by the quantizer or copied from an ie8p
    // picture, and written as the ColorMap tag.
    TRGB ColorMap[256] = {};
    int NCol = 0;
    int BitsPerSample = 8;
    int jpegquality = 80;
    TIOJPEGColorspace jpegcolorspace = ioJPEG_YCbCr;
    TIOParams* RefParams = nullptr;
    // Decided in Write just before the pixel tags, because both the tags and ConvertRow add one
    // sample per pixel when it is set.
    bool hasalpha = false;
    // True only when a fax compression meets a 1-bit picture; WriteStrips then builds a fax
    // encoder for each strip.
    bool Fax = false;
};

// A full copy of Source (alpha channel included) in Format.
std::unique_ptr<TIEBitmap> CopyAs(const TIEBitmap& Source, TIEPixelFormat Format) {
    auto Copy = std::make_unique<TIEBitmap>();
    Copy->Assign(Source);
    if (Copy->PixelFormat() != Format) Copy->SetPixelFormat(Format);
    // A format that SetPixelFormat could not reach gives null. SetW ignores a null copy, so
    // callers check fW's format afterwards.
    if (Copy->PixelFormat() != Format) return nullptr;
    return Copy;
}

// The two-colour conversion: a 1-bit picture whose darker colour is black (0), or null when
// the picture does not have exactly two colours.
std::unique_ptr<TIEBitmap> TwoColourCopy(const TIEBitmap& Source) {
    const int W = Source.Width(), H = Source.Height();
    TRGB Dark{}, Bright{};
    if (!IETwoColours(Source, IEGreyRoundedHalfUp, Dark, Bright)) return nullptr;
    auto Out = std::make_unique<TIEBitmap>();
    if (!Out->Allocate(W, H, ie1g)) return nullptr;
    // Pixels equal to Dark stay 0 and every other pixel becomes 1, MSB first: pixel 10 of a row
    // sets 0x20 in byte 1.
    for (int y = 0; y < H; ++y) {
        uint8_t* Row = Out->GetScanLine(y);
        // Each row is cleared first because only the 1 bits are ORed in, and the allocated row may
        // hold old bytes.
        std::memset(Row, 0, size_t((W + 7) / 8));
        for (int x = 0; x < W; ++x)
            if (Source.GetPixels(x, y) != Dark) Row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    // The mask goes with the copy so that the 1-bit picture keeps the source's alpha.
    if (const TIEBitmap* A = Source.GetAlphaChannelOpt()) {
        Out->GetAlphaChannel()->Assign(*A);
    }
    return Out;
}

// True only for an ie8g mask of the picture's own size holding some value below 255. A missing or
// mismatched mask counts as opaque, so no alpha sample is written for it.
bool AlphaNotOpaque(const TIEBitmap& W) {
    const TIEBitmap* A = W.GetAlphaChannelOpt();
    if (!A || A->Width() != W.Width() || A->Height() != W.Height() || A->PixelFormat() != ie8g)
        return false;
    for (int y = 0; y < A->Height(); ++y) {
        const uint8_t* R = A->GetScanLine(y);
        for (int x = 0; x < A->Width(); ++x)
            if (R[x] != 255) return true;
    }
    return false;
}

// Packs values of Bits bits (the low bits of each) most significant bit first.
void PackBitsMSB(const std::vector<uint8_t>& Values, int Bits, uint8_t* Out, size_t OutLen) {
    std::memset(Out, 0, OutLen);
    size_t BitPos = 0;
    // Only the low Bits bits of each value count. With Bits 4, the values 0x3 and 0xA pack into
    // the single byte 0x3A.
    const uint8_t Mask = uint8_t((1 << Bits) - 1);
    for (uint8_t V : Values) {
        const uint32_t Val = V & Mask;
        for (int b = Bits - 1; b >= 0; --b, ++BitPos)
            if (Val >> b & 1) Out[BitPos >> 3] |= uint8_t(0x80 >> (BitPos & 7));
    }
}

// Writes one page per object. Write must be called once, since it records the header position and
// keeps the picture copies it makes.
class TTIFFPageWriter {
  public:
    TTIFFPageWriter(TIEStream& Stream, TIOParams& Params, TProgressRec& Progress)
        : fStream(Stream), fParams(Params), fProgress(Progress) {}

    int Write(bool Insert, TIEBitmap* Bitmap);
    // Appending behind a known last page instead of walking the chain (null: walk it).
    TTIFFAppend* Append = nullptr;

  private:
    bool Normalise(TIEBitmap& B);
    void TakeDefaults();
    bool ConvertForeignLayouts(TIEBitmap& B);
    bool FitRequestToSource();
    void ChooseOneSampleForm();
    void SettleParameters();
    void MakeContext();
    void WritePixelTags(TIETIFFIFDWriter& Ifd);
    bool WriteStrips(TIETIFFIFDWriter& Ifd);
    bool WriteJpegStrip(TIETIFFIFDWriter& Ifd);
    void ConvertRow(int y, std::vector<uint8_t>& Row);
    void WriteTrailingTags(TIETIFFIFDWriter& Ifd);
    int SamplesWritten() const;
    int64_t RowBytes() const;
    bool ReadInsertChain(int& Pages);

    TIEStream& fStream;
    TIOParams& fParams;
    TProgressRec& fProgress;
    TTIFFWriterContext fCtx;
    TIEBitmap* fB = nullptr;           // the picture given
    TIEBitmap* fW = nullptr;           // the picture whose pixels are written
    std::unique_ptr<TIEBitmap> fOwnW;  // W when it is a copy
    int64_t fStart = 0;                // stream position of the TIFF header
    int64_t fLinkPos = -1;             // insert: where the link to the new page goes
    uint32_t fOldLink = 0;             // insert: the link's old value
    // The buffer ConvertRow fills, reused for every row of the page.
    std::vector<uint8_t> fRow;
};

// A null Copy leaves Own and W unchanged, so a failed conversion shows up as W's format not being
// the one asked for.
void SetW(std::unique_ptr<TIEBitmap>& Own, TIEBitmap*& W, std::unique_ptr<TIEBitmap> Copy) {
    if (!Copy) return;
    Own = std::move(Copy);
    W = Own.get();
}

// The parameters brought to what the picture and TIFF allow, in rule order, and the picture
// whose rows are written (fW) chosen or made.
bool TTIFFPageWriter::Normalise(TIEBitmap& B) {
    // fW starts as the given picture; each rule below may replace it with a converted copy held in
    // fOwnW.
    fB = &B;
    fW = &B;
    TakeDefaults();
    // The order matters: ConvertForeignLayouts may turn fW into an ie24RGB copy, and
    // FitRequestToSource then works from that copy and not from B.
    if (!ConvertForeignLayouts(B) || !FitRequestToSource()) return false;
    ChooseOneSampleForm();
    SettleParameters();
    // The context's depth is taken only after every rule has run, because the later rules still
    // change BitsPerSample.
    fCtx.BitsPerSample = fParams.BitsPerSample;
    return true;
}

// Depths and sample counts no TIFF can hold take the defaults (8 bits, 3 samples).
void TTIFFPageWriter::TakeDefaults() {
    TIOParams& P = fParams;
    if (P.BitsPerSample < 1 || P.BitsPerSample > 32) P.BitsPerSample = 8;
    if (P.SamplesPerPixel < 1 || P.SamplesPerPixel > 8) P.SamplesPerPixel = 3;
    // A photometric value outside the range the writer knows is replaced by RGB before any rule
    // reads it.
    if (P.TIFF_PhotometInterpret < ioTIFF_WHITEISZERO || P.TIFF_PhotometInterpret > ioTIFF_CIELAB)
        P.TIFF_PhotometInterpret = ioTIFF_RGB;
}

bool TTIFFPageWriter::ConvertForeignLayouts(TIEBitmap& B) {
    const TIOParams& P = fParams;
    const TIEPixelFormat BF = B.PixelFormat();
    // Layouts without a TIFF form of their own (and one-channel pictures whose sample count
    // or depth the parameters change) are written from an ie24RGB copy, so that the tags
    // always describe the rows that follow them.
    const bool NativeOneChannel = (BF == ie8p || BF == ie8g) ? P.BitsPerSample == 8
                                  : BF == ie16g              ? P.BitsPerSample == 16
                                  : BF == ie32f              ? P.BitsPerSample == 32
                                                             : true;
    const bool Known = BF == ie1g || BF == ie8p || BF == ie8g || BF == ie16g || BF == ie24RGB ||
                       BF == ie32f || BF == ieCMYK || BF == ie48RGB;
    // Unknown layouts, and one-channel pictures asked for more samples or another depth, are the
    // ones converted here.
    if (!Known || ((BF == ie8p || BF == ie8g || BF == ie16g || BF == ie32f) &&
                   (P.SamplesPerPixel != 1 || !NativeOneChannel))) {
        // A bilevel request keeps its own path (rule below) on the original.
        const bool Bilevel = P.BitsPerSample == 1 && P.SamplesPerPixel == 1;
        // A bilevel request on a one-channel picture is left alone here, so that
        // FitRequestToSource can make its 1-bit copy from the original.
        if (!Known || !Bilevel) {
            SetW(fOwnW, fW, CopyAs(B, ie24RGB));
            // If the copy failed, fW is still B, and this format check turns that into the
            // failure.
            if (fW->PixelFormat() != ie24RGB)
                return IEFail(fProgress, "TIFF: cannot convert the picture");
        }
    }
    return true;
}

// A JPEG, bilevel or one-sample request fitted to the picture; a bilevel request makes a
// 1-bit copy, and a 1-bit picture asked for anything else a colour one.
bool TTIFFPageWriter::FitRequestToSource() {
    TIOParams& P = fParams;
    TIEBitmap& Src = *fW;
    const TIEPixelFormat SF = Src.PixelFormat();

    // The JPEG coder takes 8-bit samples only, with one (grey) or three (colour) of them.
    if (P.TIFF_Compression == ioTIFF_JPEG) {
        P.BitsPerSample = 8;
        if (P.SamplesPerPixel != 1 && P.SamplesPerPixel != 3) P.SamplesPerPixel = 3;
    }
    // Bilevel requests get BLACKISZERO so that the bilevel branch below, which accepts only the
    // two grey interpretations, takes them.
    if (SF == ie1g && P.SamplesPerPixel == 1 && P.BitsPerSample == 1)
        P.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
    if (SF == ie24RGB && P.SamplesPerPixel == 1 && P.BitsPerSample == 1)
        P.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
    // An 8-bit request for one or two samples from colour rows becomes a palette picture. With
    // alpha it becomes instead uncompressed RGBA, since a palette has no alpha sample.
    if (SF == ie24RGB && P.SamplesPerPixel <= 2 && P.BitsPerSample == 8) {
        if (!Src.HasAlphaChannel()) {
            P.TIFF_PhotometInterpret = ioTIFF_RGBPALETTE;
            P.SamplesPerPixel = 1;
        } else {
            P.TIFF_PhotometInterpret = ioTIFF_RGB;
            P.SamplesPerPixel = 4;
            P.BitsPerSample = 8;
            P.TIFF_Compression = ioTIFF_UNCOMPRESSED;
        }
    }
    if (P.BitsPerSample == 1 && P.SamplesPerPixel == 1 &&
        (P.TIFF_PhotometInterpret == ioTIFF_WHITEISZERO ||
         P.TIFF_PhotometInterpret == ioTIFF_BLACKISZERO)) {
        // A picture with exactly two colours maps straight to 1 bit; any other picture is reduced
        // by the ie1g conversion, after a warning with its colour count.
        if (SF != ie1g) {
            auto Two = TwoColourCopy(Src);
            if (!Two) {
                IEWarnColoursReduced(fProgress, "TIFF", IECountColors(Src), 2);
                Two = CopyAs(Src, ie1g);
            }
            if (!Two) return IEFail(fProgress, "TIFF: cannot convert the picture to 1 bit");
            SetW(fOwnW, fW, std::move(Two));
        }
    } else if (SF == ie1g) {
        SetW(fOwnW, fW, CopyAs(Src, ie24RGB));
        if (fW->PixelFormat() != ie24RGB)
            return IEFail(fProgress, "TIFF: cannot convert the picture");
    }
    return true;
}

// One sample a pixel: grey written as it is, a palette picture's own palette, or colour
// reduced by the quantizer (grey when its palette is); colour asked for one or four samples
// becomes three.
void TTIFFPageWriter::ChooseOneSampleForm() {
    TIOParams& P = fParams;
    TIEBitmap& W = *fW;
    const TIEPixelFormat WF = W.PixelFormat();
    // This applies only to one sample at up to 8 or exactly 16 bits, with 1 bit allowed only as a
    // palette, and only to picture layouts this branch can index or copy.
    if (P.SamplesPerPixel == 1 && (P.BitsPerSample <= 8 || P.BitsPerSample == 16) &&
        (P.BitsPerSample > 1 || P.TIFF_PhotometInterpret == ioTIFF_RGBPALETTE) &&
        (WF == ie24RGB || WF == ie8p || WF == ie8g || WF == ie16g)) {
        // The palette size follows the depth, capped at 8 bits: 4 bits give 16 colours, and 8 or
        // 16 bits give 256.
        fCtx.NCol = std::min(1 << std::min(P.BitsPerSample, 8), 256);
        bool Grey = false;
        if (WF == ie8g || WF == ie16g) {
            Grey = true;  // written as they are (8 or 16 bits, see above)
        } else if (WF == ie8p) {
            fCtx.NCol = 256;
            for (int i = 0; i < 256; ++i) fCtx.ColorMap[i] = W.GetPalette(i);
        } else {
            // The quantizer fills ColorMap with up to NCol colours. GrayScale tells whether that
            // palette is all grey, in which case the indexes are written as grey values.
            fCtx.qt = std::make_unique<TIEQuantizer>(W, fCtx.ColorMap, fCtx.NCol);
            Grey = fCtx.qt->GrayScale();
            if (!Grey)
                IEWarnColoursReduced(fProgress, "TIFF", fCtx.qt->SourceColors(),
                                     fCtx.qt->PaletteSize());
        }
        if (Grey) {
            P.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
        } else {
            // A palette page keeps LZW, PackBits or ZIP, and falls back to no compression with
            // anything else.
            if (P.TIFF_Compression != ioTIFF_LZW && P.TIFF_Compression != ioTIFF_PACKBITS &&
                P.TIFF_Compression != ioTIFF_ZIP)
                P.TIFF_Compression = ioTIFF_UNCOMPRESSED;
            P.TIFF_PhotometInterpret = ioTIFF_RGBPALETTE;
            // A palette index is at most 8 bits wide, so a 16-bit palette request drops to 8.
            if (P.BitsPerSample == 16) P.BitsPerSample = 8;
        }
    } else if ((P.SamplesPerPixel == 1 || P.SamplesPerPixel == 4) && WF == ie24RGB) {
        P.SamplesPerPixel = 3;
        P.BitsPerSample = 8;
        P.TIFF_PhotometInterpret = ioTIFF_RGB;
    }
}

// The remaining rules: photometric interpretations that the sample count or compression
// rules out, and the layouts whose depth is their own.
void TTIFFPageWriter::SettleParameters() {
    TIOParams& P = fParams;
    TIEBitmap& W = *fW;
    const TIEPixelFormat WF = W.PixelFormat();
    if (P.TIFF_PhotometInterpret == ioTIFF_RGBPALETTE && P.SamplesPerPixel > 1)
        P.TIFF_PhotometInterpret = ioTIFF_RGB;
    // Depths above 8 bits stay only for one sample. For example, 16 bits with 3 samples drop to
    // 8-bit RGB here, and only ie48RGB pictures get 16 bits back below.
    if (P.BitsPerSample > 8 && P.SamplesPerPixel != 1) {
        P.SamplesPerPixel = 3;
        P.BitsPerSample = 8;
        P.TIFF_PhotometInterpret = ioTIFF_RGB;
    }
    if ((P.TIFF_PhotometInterpret == ioTIFF_WHITEISZERO ||
         P.TIFF_PhotometInterpret == ioTIFF_BLACKISZERO) &&
        P.BitsPerSample == 8 && P.SamplesPerPixel == 3)
        P.TIFF_PhotometInterpret = ioTIFF_RGB;
    if (P.TIFF_PhotometInterpret == ioTIFF_RGB && P.SamplesPerPixel == 1 && P.BitsPerSample == 1)
        P.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
    // YCbCr is written only with JPEG compression, so any other compression takes RGB instead.
    if (P.TIFF_PhotometInterpret == ioTIFF_YCBCR && P.TIFF_Compression != ioTIFF_JPEG)
        P.TIFF_PhotometInterpret = ioTIFF_RGB;
    if (P.TIFF_PhotometInterpret == ioTIFF_RGB && P.SamplesPerPixel > 3) P.SamplesPerPixel = 3;
    if (WF == ie48RGB) {
        P.SamplesPerPixel = 3;
        P.BitsPerSample = 16;
        P.TIFF_PhotometInterpret = ioTIFF_RGB;
    }
    if (WF == ieCMYK) {
        P.SamplesPerPixel = 4;
        P.BitsPerSample = 8;
        P.TIFF_PhotometInterpret = ioTIFF_CMYK;
    }
    // One-channel pictures written as they are: grey (or the float picture's values).
    // Colour rows: one index or grey sample only with the quantizer that makes it, otherwise
    // 8-bit samples.
    if (WF == ie24RGB) {
        const TIOTIFFPhotometInterpret Ph = P.TIFF_PhotometInterpret;
        const bool OneSample =
            Ph == ioTIFF_WHITEISZERO || Ph == ioTIFF_BLACKISZERO || Ph == ioTIFF_RGBPALETTE;
        // One-sample forms of colour rows need the quantizer to make their indexes. Without it,
        // the rows go out as 8-bit RGB.
        if (OneSample && !fCtx.qt) {
            P.TIFF_PhotometInterpret = ioTIFF_RGB;
            P.SamplesPerPixel = 3;
            P.BitsPerSample = 8;
        } else if (!OneSample) {
            P.BitsPerSample = 8;
        }
    }
    // Their depth is their own, whatever the parameters asked (a bilevel request with a
    // photometric that no rule turns into a conversion included).
    if (WF == ie8g || WF == ie16g || WF == ie32f) {
        P.SamplesPerPixel = 1;
        P.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
        P.BitsPerSample = WF == ie8g ? 8 : WF == ie16g ? 16 : 32;
    }
    // A palette picture is always written with its own 256-entry palette at 8 bits, replacing any
    // quantizer palette chosen above.
    if (WF == ie8p) {
        P.SamplesPerPixel = 1;
        P.TIFF_PhotometInterpret = ioTIFF_RGBPALETTE;
        P.BitsPerSample = 8;
        fCtx.NCol = 256;
        for (int i = 0; i < 256; ++i) fCtx.ColorMap[i] = W.GetPalette(i);
    }
}

// Turns the settled parameters into the context's codes. It needs fW, because the fax choice and
// the predictor depend on the layout that is written.
void TTIFFPageWriter::MakeContext() {
    TIOParams& P = fParams;
    TTIFFWriterContext& C = fCtx;
    C.RefParams = &P;
    switch (P.TIFF_PhotometInterpret) {
        case ioTIFF_WHITEISZERO:
        // Grey rows are written with 0 as black; only the fax path below sets WHITEISZERO.
        case ioTIFF_BLACKISZERO:
            C.Photomet = ioTIFF_BLACKISZERO;
            break;
        case ioTIFF_RGBPALETTE:
        case ioTIFF_CIELAB:
            C.Photomet = P.TIFF_PhotometInterpret;
            break;
        case ioTIFF_CMYK:
            C.Photomet = ioTIFF_CMYK;
            // CMYK always has four samples, whatever the parameters held.
            P.SamplesPerPixel = 4;
            break;
        default:
            C.Photomet = ioTIFF_RGB;
            break;
    }
    C.T4Options = 0;
    C.Predictor = 1;
    switch (P.TIFF_Compression) {
        case ioTIFF_LZW:
            C.Compression = kCompLZW;
            // A predictor is asked for only with LZW. The check at the end of this method keeps it
            // only for 8-bit RGB rows without alpha.
            C.Predictor = 2;
            C.LZWCompFunc = P.TIFF_LZWCompFunc ? P.TIFF_LZWCompFunc : TIFFLZWCompress;
            break;
        case ioTIFF_PACKBITS:
            C.Compression = kCompPackBits;
            break;
        case ioTIFF_ZIP:
        case ioTIFF_DEFLATE:
            C.Compression = kCompDeflate;
            break;
        case ioTIFF_CCITT1D:
        case ioTIFF_G3FAX1D:
        case ioTIFF_G3FAX2D:
        case ioTIFF_G4FAX:
            C.Compression = P.TIFF_Compression == ioTIFF_CCITT1D ? kCompCCITTRLE
                            : P.TIFF_Compression == ioTIFF_G4FAX ? kCompCCITTFax4
                                                                 : kCompCCITTFax3;
            // Bit 0 of T4Options selects two-dimensional coding, so only the Group 3 2D request
            // sets it.
            C.T4Options = P.TIFF_Compression == ioTIFF_G3FAX2D ? 1 : 0;
            // Fax data is coded only from bilevel pictures, whose rows become white-is-zero;
            // any other picture is written uncompressed with the photometric of its rows.
            if (fW->PixelFormat() == ie1g) {
                C.Fax = true;
                C.Photomet = ioTIFF_WHITEISZERO;
            } else {
                C.Compression = kCompNone;
                C.T4Options = 0;
            }
            break;
        case ioTIFF_OLDJPEG:
        case ioTIFF_JPEG:
            C.Compression = P.TIFF_Compression == ioTIFF_JPEG ? kCompJPEG : kCompOJPEG;
            C.jpegquality = P.TIFF_JPEGQuality;
            C.jpegcolorspace = P.TIFF_JPEGColorSpace;
            // Maps the JPEG colour space to the photometric tag. YCbCrK is coded as an RGB JPEG,
            // and any unlisted space is written as YCbCr.
            switch (C.jpegcolorspace) {
                case ioJPEG_RGB:
                    C.Photomet = ioTIFF_RGB;
                    break;
                case ioJPEG_GRAYLEV:
                    C.Photomet = ioTIFF_BLACKISZERO;
                    break;
                case ioJPEG_CMYK:
                    C.Photomet = ioTIFF_CMYK;
                    break;
                case ioJPEG_YCbCrK:
                    C.Photomet = ioTIFF_RGB;
                    C.jpegcolorspace = ioJPEG_RGB;
                    break;
                default:
                    C.Photomet = ioTIFF_YCBCR;
                    break;
            }
            break;
        default:
            C.Compression = kCompNone;
            break;
    }
    // Only the values 1 and 2 are valid; anything else gives 1.
    C.FillOrder = P.TIFF_FillOrder == 2 ? 2 : 1;
    const bool WIsRGB = fW && fW->PixelFormat() == ie24RGB;
    // Horizontal differencing is applied in ConvertRow only to 3-sample RGB rows from an ie24RGB
    // picture, so every other case drops back to no predictor.
    if (!(P.BitsPerSample == 8 && (P.SamplesPerPixel == 1 || P.SamplesPerPixel == 3) &&
          C.Photomet == ioTIFF_RGB && WIsRGB && !fW->HasAlphaChannel()))
        C.Predictor = 1;
}

// The colour samples per pixel, not counting alpha. The fixed layouts decide first, and then
// ie24RGB rows follow the photometric.
int TTIFFPageWriter::SamplesWritten() const {
    if (fW->PixelFormat() == ie1g) return 1;
    const TIEPixelFormat WF = fW->PixelFormat();
    if (WF == ie8p || WF == ie8g || WF == ie16g || WF == ie32f) return 1;
    if (WF == ieCMYK) return 4;
    if (WF == ie48RGB) return 3;
    switch (fCtx.Photomet) {
        case ioTIFF_BLACKISZERO:
        case ioTIFF_RGBPALETTE:
            return 1;
        case ioTIFF_CMYK:
            return 4;
        default:
            return 3;
    }
}

int64_t TTIFFPageWriter::RowBytes() const {
    // For example, 100 pixels of RGB with alpha at 8 bits give (100*4*8+7)/8 = 400 bytes, and 10
    // bilevel pixels give 2 bytes.
    const int64_t Samples = SamplesWritten() + (fCtx.hasalpha ? 1 : 0);
    int Bits = fCtx.BitsPerSample;
    switch (fW->PixelFormat()) {
        case ie1g:
            Bits = 1;
            break;
        case ie32f:
            Bits = 32;
            break;
        case ie48RGB:
            Bits = 16;
            break;
        case ieCMYK:
            Bits = 8;
            break;
        default:
            break;
    }
    // The +7 rounds a partly used last byte up, so each row starts on a byte.
    return (int64_t(fW->Width()) * Samples * Bits + 7) / 8;
}

// The BitsPerSample tag gets one entry per sample, alpha included, and must describe exactly the
// bytes that ConvertRow produces.
void TTIFFPageWriter::WritePixelTags(TIETIFFIFDWriter& Ifd) {
    const TIEBitmap& W = *fW;
    Ifd.WriteSingleLong(kTagImageWidth, uint32_t(W.Width()));
    Ifd.WriteSingleLong(kTagImageLength, uint32_t(W.Height()));
    const int Extra = fCtx.hasalpha ? 1 : 0;
    std::vector<uint16_t> Bits;
    switch (W.PixelFormat()) {
        case ie1g:
            Bits = {1};
            break;
        case ie8p:
        case ie8g:
            Bits = {8};
            break;
        case ie16g:
            Bits = {16};
            break;
        case ie32f:
            Bits = {32};
            // A 32-bit one-channel picture holds floats, so the sample format tag says so.
            Ifd.WriteSingleShort(kTagSampleFormat, kSampleFloat);
            break;
        case ieCMYK:
            Bits.assign(size_t(4 + Extra), 8);
            break;
        case ie48RGB:
            Bits.assign(size_t(3 + Extra), 16);
            break;
        default:
            // For ie24RGB rows, a grey or palette page writes one sample at the context's depth;
            // every other page writes 8-bit samples, three or four of them plus alpha.
            if (fCtx.Photomet == ioTIFF_BLACKISZERO || fCtx.Photomet == ioTIFF_RGBPALETTE)
                Bits = {uint16_t(fCtx.BitsPerSample)};
            else
                Bits.assign(size_t((fCtx.Photomet == ioTIFF_CMYK ? 4 : 3) + Extra), 8);
            break;
    }
    Ifd.WriteMultiShort(kTagBitsPerSample, Bits);
    Ifd.WriteSingleShort(kTagCompression, fCtx.Compression);
    uint16_t Photometric = kPhotoRGB;
    if (W.PixelFormat() == ie1g) {
        // A 1-bit page is WhiteIsZero only when it is fax coded, and BlackIsZero otherwise.
        Photometric = fCtx.Photomet == ioTIFF_WHITEISZERO ? kPhotoWhiteIsZero : kPhotoBlackIsZero;
    } else {
        switch (fCtx.Photomet) {
            case ioTIFF_BLACKISZERO:
                Photometric = kPhotoBlackIsZero;
                break;
            case ioTIFF_RGBPALETTE:
                Photometric = kPhotoPalette;
                break;
            case ioTIFF_CMYK:
                Photometric = kPhotoSeparated;
                break;
            case ioTIFF_YCBCR:
                Photometric = kPhotoYCbCr;
                break;
            case ioTIFF_CIELAB:
                Photometric = kPhotoCIELab;
                break;
            default:
                break;
        }
    }
    Ifd.WriteSingleShort(kTagPhotometric, Photometric);
    Ifd.WriteString(kTagDocumentName, fParams.TIFF_DocumentName);
    // The three CCITT compression codes are consecutive, so this range covers all of them.
    if (fCtx.Compression >= kCompCCITTRLE && fCtx.Compression <= kCompCCITTFax4) {
        Ifd.WriteSingleShort(kTagFillOrder, uint16_t(fCtx.FillOrder));
        Ifd.WriteSingleShort(kTagPlanarConfiguration, 1);
        Ifd.WriteSingleShort(327, 0);  // CleanFaxData
    }
}

// Fills Row with exactly RowBytes bytes for row y, in the sample order, depth and photometric that
// the tags state.
void TTIFFPageWriter::ConvertRow(int y, std::vector<uint8_t>& Row) {
    TIEBitmap& W = *fW;
    const int Width = W.Width();
    const uint8_t* Src = W.GetScanLine(y);
    // The mask's row is read only when hasalpha is set, and hasalpha already required a mask of
    // the picture's size.
    const uint8_t* Alpha = fCtx.hasalpha ? W.GetAlphaChannelOpt()->GetScanLine(y) : nullptr;
    Row.assign(size_t(RowBytes()), 0);
    uint8_t* Out = Row.data();
    // Writes from the start of Row onward, so each 16-bit case fills the row in sample order.
    TIEByteWriter Samples16{std::span(Row)};  // 16-bit samples, little-endian
    switch (W.PixelFormat()) {
        case ie1g:
            std::memcpy(Out, Src, Row.size());
            // Clears the padding bits of the last byte. For example, width 10 keeps the 2 high
            // bits (mask 0xC0).
            if (Width & 7) Out[Row.size() - 1] &= uint8_t(0xFF << (8 - (Width & 7)));
            return;
        case ie8p:
        case ie8g:
            std::memcpy(Out, Src, size_t(Width));
            return;
        case ie16g:
            for (int x = 0; x < Width; ++x)
                Samples16.U16LE(reinterpret_cast<const uint16_t*>(Src)[x]);
            return;
        case ie32f:
            std::memcpy(Out, Src, size_t(Width) * 4);
            return;
        case ieCMYK: {
            const int N = fCtx.hasalpha ? 5 : 4;
            for (int x = 0; x < Width; ++x) {
                // Each of the four ink bytes is inverted (255 - v) on its way into the file.
                for (int c = 0; c < 4; ++c) Out[x * N + c] = uint8_t(~Src[x * 4 + c]);
                if (Alpha) Out[x * N + 4] = Alpha[x];
            }
            return;
        }
        case ie48RGB: {
            // Red, green, blue, and the alpha sample when the file has one.
            const uint16_t* S = reinterpret_cast<const uint16_t*>(Src);
            for (int x = 0; x < Width; ++x) {
                for (int c = 0; c < 3; ++c) Samples16.U16LE(S[x * 3 + c]);
                // The 8-bit alpha is widened to 16 bits: 255 * 257 = 65535.
                if (Alpha) Samples16.U16LE(Alpha[x] * 257);
            }
            return;
        }
        default:
            break;
    }
    // ie24RGB: bytes blue, green, red.
    const TRGB* Px = reinterpret_cast<const TRGB*>(Src);
    if (fCtx.Photomet == ioTIFF_RGBPALETTE || fCtx.Photomet == ioTIFF_BLACKISZERO) {
        std::vector<uint8_t> Index(static_cast<size_t>(Width));
        // Every pixel is mapped to its palette index through the quantizer, which exists for these
        // photometrics (see SettleParameters).
        for (int x = 0; x < Width; ++x) Index[size_t(x)] = uint8_t(fCtx.qt->GetRGBIndex(Px[x]));
        if (fCtx.BitsPerSample == 8) {
            std::memcpy(Out, Index.data(), Index.size());
        } else if (fCtx.BitsPerSample == 16) {
            // At 16 bits, a grey index v is written as v*257, so 255 becomes 65535.
            for (int x = 0; x < Width; ++x) Samples16.U16LE(Index[size_t(x)] * 257);
        } else {
            // Depths below 8 pack the indexes MSB first; for example, 4 bits hold two pixels per
            // byte.
            PackBitsMSB(Index, fCtx.BitsPerSample, Out, Row.size());
        }
        return;
    }
    if (fCtx.Photomet == ioTIFF_CMYK) {
        const int N = fCtx.hasalpha ? 5 : 4;
        std::vector<uint8_t> Cmyk(size_t(Width) * 4);
        TIECMSProfiles Profiles = fParams.CMSProfiles();
        // The colour conversion function of the global settings turns the BGR row into CMYK using
        // the parameters' profiles.
        IEGlobalSettings().ConvertColorFunction(const_cast<uint8_t*>(Src), iecmsBGR, Cmyk.data(),
                                                iecmsCMYK, Width, &Profiles);
        for (int x = 0; x < Width; ++x) {
            for (int c = 0; c < 4; ++c) Out[x * N + c] = uint8_t(~Cmyk[size_t(x) * 4 + c]);
            if (Alpha) Out[x * N + 4] = Alpha[x];
        }
        return;
    }
    if (fCtx.Photomet == ioTIFF_CIELAB) {
        TIECMSProfiles Profiles = fParams.CMSProfiles();
        IEGlobalSettings().ConvertColorFunction(const_cast<uint8_t*>(Src), iecmsBGR, Out,
                                                iecmsCIELab, Width, &Profiles);
        return;
    }
    const int N = fCtx.hasalpha ? 4 : 3;
    for (int x = 0; x < Width; ++x) {
        Out[x * N] = Px[x].r;
        Out[x * N + 1] = Px[x].g;
        Out[x * N + 2] = Px[x].b;
        if (Alpha) Out[x * N + 3] = Alpha[x];
    }
    // The predictor was kept only for rows without alpha, so the differences run over three 8-bit
    // samples.
    if (fCtx.Predictor == 2) TIFFApplyHorizontalPredictor(Row, Width, 3, 8, true);
}

// The sampling factors of the first component of a JPEG stream (2, 2 when not found).
void JpegSampling(std::span<const uint8_t> J, uint16_t& H, uint16_t& V) {
    H = V = 2;
    // Starts after the two SOI bytes; each step needs the marker and its two length bytes to be
    // present.
    for (size_t i = 2; i + 4 <= J.size();) {
        // Anything other than a marker (entropy data, for example) ends the search with the
        // defaults.
        if (J[i] != 0xFF) return;
        const uint8_t M = J[i + 1];
        const size_t Len = size_t(J[i + 2] << 8 | J[i + 3]);
        // Start-of-frame markers are C0 to CF, except C4, C8 and CC, which are not frames.
        if (M >= 0xC0 && M <= 0xCF && M != 0xC4 && M != 0xC8 && M != 0xCC) {
            // Byte i+9 is the component count, and i+11 is the sampling byte of the first
            // component: 0x21 gives H 2 and V 1.
            if (i + 11 < J.size() && J[i + 9] > 0) {
                H = J[i + 11] >> 4;
                V = J[i + 11] & 15;
            }
            return;
        }
        // Skips the marker plus its segment, whose length counts the two length bytes themselves.
        i += 2 + Len;
    }
}

// Codes the whole picture as one JPEG stream written at the current position. The offsets in the
// tags count from the TIFF header.
bool TTIFFPageWriter::WriteJpegStrip(TIETIFFIFDWriter& Ifd) {
    TIEMemoryStream J;
    TIOParams JP;
    JP.JPEG_Quality = fCtx.jpegquality;
    JP.JPEG_ColorSpace = fCtx.jpegcolorspace;
    JP.SetDpiX(fParams.DpiX());
    JP.SetDpiY(fParams.DpiY());
    // A bare stream: no metadata segments of its own.
    if (!IEEncodeJpegStream(J, *fW, JP, {}, fProgress) || fProgress.Aborting) return false;
    const std::span<const uint8_t> Bytes = J.Bytes();
    const int64_t Start = fStream.Position() - fStart;
    fStream.WriteBuffer(Bytes);
    const uint32_t Height = uint32_t(fW->Height());
    // The YCbCr subsampling tag repeats the stream's own factors, so that readers rebuild the
    // chroma the way the coder sampled it.
    if (fCtx.Photomet == ioTIFF_YCBCR) {
        uint16_t Sampling[2];
        JpegSampling(Bytes, Sampling[0], Sampling[1]);
        Ifd.WriteMultiShort(kTagYCbCrSubSampling, Sampling);
    }
    // New-style JPEG: the whole picture is one strip holding the complete stream.
    if (fCtx.Compression == kCompJPEG) {
        Ifd.WriteSingleLong(kTagRowsPerStrip, Height);
        Ifd.WriteSingleLong(kTagStripOffsets, uint32_t(Start));
        Ifd.WriteSingleLong(kTagStripByteCounts, uint32_t(Bytes.size()));
        return true;
    }
    // Old-style JPEG: the interchange stream as a whole, and the strip from its first
    // start-of-scan marker on.
    size_t Scan = 0;
    // When no start-of-scan marker is found, Scan stays 0 and the strip covers the whole stream.
    for (size_t i = 0; i + 1 < Bytes.size(); ++i)
        if (Bytes[i] == 0xFF && Bytes[i + 1] == 0xDA) {
            Scan = i;
            break;
        }
    Ifd.WriteSingleLong(kTagJPEGInterchangeFormat, uint32_t(Start));
    Ifd.WriteSingleLong(kTagJPEGInterchangeFormatLength, uint32_t(Bytes.size()));
    Ifd.WriteSingleLong(kTagRowsPerStrip, Height);
    Ifd.WriteSingleLong(kTagStripOffsets, uint32_t(Start + int64_t(Scan)));
    Ifd.WriteSingleLong(kTagStripByteCounts, uint32_t(Bytes.size() - Scan));
    // Procedure 1 is baseline sequential coding.
    Ifd.WriteSingleShort(kTagJPEGProc, 1);
    return true;
}

// Converts and codes the rows strip by strip, writing them to the stream before the directory. It
// then records each strip's offset (from the TIFF header) and its byte count.
bool TTIFFPageWriter::WriteStrips(TIETIFFIFDWriter& Ifd) {
    if (fCtx.Compression == kCompJPEG || fCtx.Compression == kCompOJPEG) return WriteJpegStrip(Ifd);
    TIEBitmap& W = *fW;
    const int Height = W.Height();
    const int64_t RowLen = RowBytes();
    const uint16_t Comp = fCtx.Compression;
    // Deflate data is one zlib stream: one strip.
    int64_t Strips = Comp == kCompDeflate ? 1
                     : fParams.TIFF_StripCount > 0
                         ? fParams.TIFF_StripCount
                         : std::max<int64_t>(1, int64_t(Height) * RowLen / kStripTarget);
    // More strips asked for than there are rows: one strip holds all rows.
    int64_t RowsPerStrip = Height / Strips;
    if (RowsPerStrip == 0) RowsPerStrip = Height;
    std::vector<uint32_t> Offsets, Counts;
    std::vector<uint8_t> StripData;  // rows of an LZW strip, coded at its end
    std::vector<uint8_t> Coded;
    std::unique_ptr<TCCITTEncoder> Fax;
    std::unique_ptr<TTIFFDeflateEncoder> Zip;
    TCCITTEncodeOptions FaxOptions;
    // The fax options are filled in for every page but used only when Fax is set.
    FaxOptions.Scheme = Comp == kCompCCITTRLE    ? TCCITTScheme::ModifiedHuffman
                        : Comp == kCompCCITTFax3 ? TCCITTScheme::Group3
                                                 : TCCITTScheme::Group4;
    FaxOptions.T4Options = fCtx.T4Options;
    FaxOptions.ReverseBits = fCtx.FillOrder == 2;
    FaxOptions.InvertInput = true;  // the container's bilevel rows have white = 1
    // Writes whatever the encoders have coded so far and empties the buffer for the next row.
    auto Flush = [&] {
        if (!Coded.empty()) fStream.WriteBuffer(Coded);
        Coded.clear();
    };
    int64_t StripStart = fStream.Position();
    int RowsInStrip = 0;
    fProgress.Begin(Height);
    for (int y = 0; y < Height; ++y) {
        if (fProgress.Aborting) return false;
        // Each strip starts a fresh fax or Deflate encoder, since each strip must decode on its
        // own.
        if (RowsInStrip == 0) {
            if (fCtx.Fax) Fax = std::make_unique<TCCITTEncoder>(W.Width(), FaxOptions, Coded);
            if (Comp == kCompDeflate)
                Zip = std::make_unique<TTIFFDeflateEncoder>(fParams.TIFF_ZIPCompression, Coded);
        }
        ConvertRow(y, fRow);
        switch (Comp) {
            case kCompLZW:
                // LZW rows are gathered and coded only at the end of the strip, in one call to
                // LZWCompFunc.
                StripData.insert(StripData.end(), fRow.begin(), fRow.end());
                break;
            case kCompPackBits:
                PackBitsEncodeRow(fRow, Coded);
                break;
            case kCompCCITTRLE:
            case kCompCCITTFax3:
            case kCompCCITTFax4:
                Fax->AddRow(fRow);
                break;
            case kCompDeflate:
                if (!Zip->Add(fRow)) return IEFail(fProgress, "TIFF: Deflate failed at row ", y);
                break;
            default:
                // Uncompressed rows go straight to the stream, so a strip's byte count is its rows
                // times RowBytes.
                fStream.WriteBuffer(fRow);
                break;
        }
        Flush();
        ++RowsInStrip;
        // Closes the strip when it is full or at the last row. Finishing the encoders flushes
        // their last bits, and the byte count is the distance the stream moved.
        if (RowsInStrip == RowsPerStrip || y == Height - 1) {
            if (Comp == kCompLZW) {
                fCtx.LZWCompFunc(StripData, Coded);
                StripData.clear();
            }
            if (Fax) Fax->Finish();
            if (Zip && !Zip->Finish()) return IEFail(fProgress, "TIFF: Deflate failed at the end");
            Fax.reset();
            Zip.reset();
            Flush();
            const int64_t End = fStream.Position();
            Offsets.push_back(uint32_t(StripStart - fStart));
            Counts.push_back(uint32_t(End - StripStart));
            StripStart = End;
            RowsInStrip = 0;
        }
        fProgress.Step();
    }
    Ifd.WriteSingleLong(kTagRowsPerStrip, uint32_t(RowsPerStrip));
    // A single strip is written as one LONG per tag; more strips are written as arrays.
    if (Offsets.size() == 1) {
        Ifd.WriteSingleLong(kTagStripOffsets, Offsets[0]);
        Ifd.WriteSingleLong(kTagStripByteCounts, Counts[0]);
    } else {
        Ifd.WriteMultiLongEx(kTagStripOffsets, Offsets);
        Ifd.WriteMultiLongEx(kTagStripByteCounts, Counts);
    }
    return true;
}

// Writes the tags that follow the pixel data (sample counts, position, page number, metadata
// blocks, colour map). When no picture is written, it adds nothing.
void TTIFFPageWriter::WriteTrailingTags(TIETIFFIFDWriter& Ifd) {
    TIOParams& P = fParams;
    // A directory of tags only (the EXIF block) carries none of the page's own tags: no
    // XMP, IPTC or resources inside a JPEG's EXIF segment.
    if (!fW) return;
    {
        int Samples = SamplesWritten();
        if (fCtx.hasalpha) {
            ++Samples;
            // The rows carry straight (unassociated) alpha.
            Ifd.WriteSingleShort(kTagExtraSamples, 2);
        }
        Ifd.WriteSingleShort(kTagSamplesPerPixel, uint16_t(Samples));
        // The Predictor tag appears only when ConvertRow applied the predictor, that is, when
        // Predictor is still 2 after the alpha check in Write.
        if (fCtx.Predictor == 2) Ifd.WriteSingleShort(kTagPredictor, 2);
    }
    Ifd.WriteString(kTagPageName, P.TIFF_PageName);
    if (fW) {
        const double DpiX = P.DpiX() > 0 ? P.DpiX() : IEGlobalSettings().DefaultDPIX;
        const double DpiY = P.DpiY() > 0 ? P.DpiY() : IEGlobalSettings().DefaultDPIY;
        // The positions are stored in inches: pixels divided by dpi, so 600 pixels at 300 dpi give
        // 2.
        if (P.TIFF_XPos != 0) Ifd.WriteSingleRational(kTagXPosition, P.TIFF_XPos / DpiX);
        if (P.TIFF_YPos != 0) Ifd.WriteSingleRational(kTagYPosition, P.TIFF_YPos / DpiY);
        if (fCtx.Compression == kCompCCITTFax3) Ifd.WriteSingleLong(kTagT4Options, fCtx.T4Options);
        // Each fax scheme gets its own options tag only: the other one means nothing to it,
        // and libtiff warns about it as an unknown field.
        if (fCtx.Compression == kCompCCITTFax4) Ifd.WriteSingleLong(kTagT6Options, 0);
        Ifd.WriteSingleLong(kTagNewSubfileType, uint32_t(P.TIFF_NewSubfileType));
        // The tag is written when either number is set; a negative one is written as 0, so page 3
        // with an unknown count gives 3, 0.
        if (P.TIFF_PageNumber >= 0 || P.TIFF_PageCount >= 0) {
            const uint16_t Pages[2] = {uint16_t(std::max(0, P.TIFF_PageNumber)),
                                       uint16_t(std::max(0, P.TIFF_PageCount))};
            Ifd.WriteMultiShort(kTagPageNumber, Pages);
        }
    }
    if (!IPTCIsEmpty(P.IPTC_Info.Items)) {
        std::vector<uint8_t> Iptc = BuildIPTCBlock(P.IPTC_Info.Items, false);
        // IPTC data is stored as LONGs, so it is padded with zeros to a multiple of 4: 10 bytes
        // become 3 LONGs, or 12 bytes.
        const uint32_t Longs = uint32_t((Iptc.size() + 3) / 4);
        Iptc.resize(size_t(Longs) * 4, 0);
        Ifd.WriteArrayOfByte(kTagIPTC, kTypeLong, Iptc);
        // The entry's count is set to the number of LONGs, not the number of bytes that were
        // passed.
        Ifd.Items.back().Count = Longs;
    }
    if (!P.XMP_Info.empty())
        Ifd.WriteArrayOfByte(
            kTagXMP, kTypeByte,
            std::span(reinterpret_cast<const uint8_t*>(P.XMP_Info.data()), P.XMP_Info.size()));
    Ifd.WriteArrayOfByte(kTagImagingAnnotations, kTypeByte, P.ImagingAnnot.Raw);
    Ifd.WriteArrayOfByte(uint16_t(IEGlobalSettings().ObjectsTIFFTag), kTypeByte,
                         P.PictureAnnot.Raw);
    // The ICC profile is embedded only when it is valid and was not already applied to the pixels.
    if (fW && !P.InputICC.IsEmpty() && P.InputICC.IsValid() && !P.InputICC.fApplied)
        Ifd.WriteArrayOfByte(kTagICCProfile, kTypeUndefined, P.InputICC.Raw());
    Ifd.WriteArrayOfByte(kTagPhotoshopResources, kTypeByte, P.TIFF_PhotoshopImageResources);
    Ifd.WriteArrayOfByte(kTagImageSourceData, kTypeUndefined, P.TIFF_PhotoshopImageSourceData);
    if (fW && fCtx.Photomet == ioTIFF_RGBPALETTE && fW->PixelFormat() != ie1g) {
        // The colour map has 1 << depth entries per channel, in three planes (red, green, blue) of
        // 16-bit values. For example, 4 bits give 16 entries each, 48 in all.
        const int N = 1 << std::min(fCtx.BitsPerSample, 8);
        std::vector<uint16_t> Map(size_t(N) * 3, 0);
        for (int i = 0; i < N && i < 256; ++i) {
            Map[size_t(i)] = uint16_t(fCtx.ColorMap[i].r * 257);
            Map[size_t(N + i)] = uint16_t(fCtx.ColorMap[i].g * 257);
            Map[size_t(2 * N + i)] = uint16_t(fCtx.ColorMap[i].b * 257);
        }
        Ifd.WriteMultiShort(kTagColorMap, Map);
    }
}

// Finds where an inserted page goes: it sets fLinkPos to the link that will point at the new page
// and fOldLink to the page the new one must link to. It then leaves the stream at its end for the
// new data.
bool TTIFFPageWriter::ReadInsertChain(int& Pages) {
    uint8_t Head[8] = {};
    fStream.SetPosition(fStart);
    if (fStream.Read(Head, 8) != 8 || Head[0] != 'I' || Head[1] != 'I')
        return IEFail(fProgress, "TIFF insert: the stream is no little-endian TIFF file");
    const uint16_t Version = uint16_t(Head[2] | Head[3] << 8);
    if (Version == kBigTIFFVersion)
        return IEFail(fProgress, "TIFF insert: BigTIFF files cannot take new pages");
    if (Version != kClassicVersion)
        return IEFail(fProgress, "TIFF insert: version ", Version, " is not a TIFF file");
    // The first directory offset is little-endian, like everything the writer handles.
    const uint32_t First = uint32_t(Head[4]) | uint32_t(Head[5]) << 8 | uint32_t(Head[6]) << 16 |
                           uint32_t(Head[7]) << 24;
    // The directory offsets come relative to the header, and their number is capped by the frame
    // limit.
    const std::vector<uint64_t> Chain =
        WalkIFDChain(fStream, true, false, fStart, First, fProgress.Limits.MaxFrames);
    Pages = int(Chain.size()) + 1;
    // Link k (k = 0: the header's) points to page k; the new page takes the place of page
    // TIFF_ImageIndex and links to it, or ends the chain when it is the last.
    const size_t Index =
        size_t(std::clamp<int64_t>(fParams.TIFF_ImageIndex, 0, int64_t(Chain.size())));
    if (Index == 0) {
        fLinkPos = fStart + 4;
    } else {
        const int64_t Prev = fStart + int64_t(Chain[Index - 1]);
        fStream.SetPosition(Prev);
        uint8_t CountBytes[2];
        if (!fStream.ReadExact(CountBytes, 2))
            return IEFail(fProgress, "TIFF insert: directory at ", Prev, " cut off");
        // A classic directory is a 2-byte count and 12 bytes per entry, followed by the 4-byte
        // link.
        fLinkPos = Prev + 2 + 12 * int64_t(CountBytes[0] | CountBytes[1] << 8);
        // The link must lie inside the stream, because Patch overwrites it there.
        if (fLinkPos + 4 > fStream.Size())
            return IEFail(fProgress, "TIFF insert: directory at ", Prev, " cut off");
    }
    fOldLink = Index < Chain.size() ? uint32_t(Chain[Index]) : 0;
    // Everything new (strips, tag data, the directory) is appended after the existing data.
    fStream.Seek(0, soEnd);
    return true;
}

// Returns the number of pages the file holds after the write, or 0 on failure. Bitmap may be null,
// in which case only the EXIF or description tags and no pixel tags are written.
int TTIFFPageWriter::Write(bool Insert, TIEBitmap* Bitmap) {
    fStart = fStream.Position();
    // Offsets count from the start of the TIFF data; a classic TIFF file holds 4 GiB.
    TIEByteWriter Out(fStream, IELimit32Bit);
    int Pages = 1;
    TIESlot FirstIFD;  // the header's link, or the link of the page before the inserted one
    // Appending behind a known last directory skips walking the chain; the new page ends the
    // chain, so its link is 0.
    if (Insert && Append) {
        uint8_t CountBytes[2];
        fStream.SetPosition(Append->LastIFD);
        if (!fStream.ReadExact(CountBytes, 2))
            return IEFail(fProgress, "TIFF append: directory at ", Append->LastIFD, " cut off");
        fLinkPos = Append->LastIFD + 2 + 12 * int64_t(CountBytes[0] | CountBytes[1] << 8);
        fOldLink = 0;
        Pages = Append->Pages + 1;
        fStream.Seek(0, soEnd);
        // The slot's position counts from the header, like every offset in the file.
        FirstIFD = {fLinkPos - fStart, 4, TIEByteOrder::Little};
    } else if (Insert) {
        if (!ReadInsertChain(Pages)) return 0;
        FirstIFD = {fLinkPos - fStart, 4, TIEByteOrder::Little};
    } else {
        // A new file: the byte order, the version, and a 4-byte slot for the first directory
        // offset, patched at the end.
        Out.Text("II");
        Out.U16LE(kClassicVersion);
        FirstIFD = Out.Reserve(4, TIEByteOrder::Little);
    }
    if (Bitmap &&
        (Bitmap->Width() <= 0 || Bitmap->Height() <= 0 || Bitmap->PixelFormat() == ienull)) {
        IEFail(fProgress, "TIFF: the picture is empty (", Bitmap->Width(), " x ", Bitmap->Height(),
               ")");
        return 0;
    }
    if (Bitmap && !Normalise(*Bitmap)) return 0;
    if (Bitmap) MakeContext();
    // The JPEG coder takes RGB rows, or CMYK rows when the JPEG colour space is CMYK; any other
    // layout is copied to ie24RGB first.
    if (Bitmap && (fCtx.Compression == kCompJPEG || fCtx.Compression == kCompOJPEG)) {
        // The JPEG writer codes colour rows; the tags follow its colour space.
        const bool KeepCMYK = fW->PixelFormat() == ieCMYK && fCtx.jpegcolorspace == ioJPEG_CMYK;
        if (fW->PixelFormat() != ie24RGB && !KeepCMYK) {
            SetW(fOwnW, fW, CopyAs(*fW, ie24RGB));
            if (fW->PixelFormat() != ie24RGB) {
                IEFail(fProgress, "TIFF: cannot convert the picture for JPEG");
                return 0;
            }
        }
    }

    // The -fStart shift makes the directory's offsets count from the TIFF header rather than from
    // the stream's start.
    TIETIFFIFDWriter Ifd(fStream, -fStart);
    TIOParams& P = fParams;
    if (P.EXIF_HasEXIFData) {
        // The EXIF pixel dimensions, the compressed bits per pixel and the interoperability
        // directory belong to compressed (JPEG) pictures only; a TIFF page states its size and
        // coding in its own tags, so they are left out of it (an EXIF block alone keeps them).
        const int ExifWidth = P.EXIF_ExifImageWidth, ExifHeight = P.EXIF_ExifImageHeight;
        const double Bits = P.EXIF_CompressedBitsPerPixel;
        std::string Interop = P.EXIF_InteropIndex;
        // These four values are cleared only for this page's EXIF data and then restored, so the
        // caller's parameters come back unchanged.
        if (fW) {
            P.EXIF_ExifImageWidth = P.EXIF_ExifImageHeight = 0;
            P.EXIF_CompressedBitsPerPixel = 0;
            P.EXIF_InteropIndex.clear();
        }
        WriteEXIFDirectories(Ifd, fStream, -fStart, P);
        P.EXIF_ExifImageWidth = ExifWidth;
        P.EXIF_ExifImageHeight = ExifHeight;
        P.EXIF_CompressedBitsPerPixel = Bits;
        P.EXIF_InteropIndex = std::move(Interop);
    } else {
        Ifd.WriteString(kTagImageDescription, P.TIFF_ImageDescription);
        const double DpiX = P.DpiX() > 0 ? P.DpiX() : IEGlobalSettings().DefaultDPIX;
        const double DpiY = P.DpiY() > 0 ? P.DpiY() : IEGlobalSettings().DefaultDPIY;
        Ifd.WriteSingleRational(kTagXResolution, DpiX);
        Ifd.WriteSingleRational(kTagYResolution, DpiY);
        // Resolution unit 2 states the values above in inches.
        Ifd.WriteSingleShort(kTagResolutionUnit, 2);
    }
    if (Bitmap) {
        const int BaseSamples = SamplesWritten();
        const TIEPixelFormat WF = fW->PixelFormat();
        // Alpha is written only for 3- or 4-sample colour rows with a mask that is not all opaque,
        // and only with the compressions that code whole rows; it also turns the predictor off.
        fCtx.hasalpha = (WF == ie24RGB || WF == ieCMYK || WF == ie48RGB) &&
                        (BaseSamples == 3 || BaseSamples == 4) && AlphaNotOpaque(*fW) &&
                        (fCtx.Compression == kCompNone || fCtx.Compression == kCompLZW ||
                         fCtx.Compression == kCompPackBits || fCtx.Compression == kCompDeflate);
        if (fCtx.hasalpha) fCtx.Predictor = 1;
        WritePixelTags(Ifd);
        // The strips go before the directory, so their offsets and byte counts are known when the
        // directory is written.
        if (!WriteStrips(Ifd)) return 0;
    }
    if (fProgress.Aborting) return 0;
    WriteTrailingTags(Ifd);

    // The directory must start on a word boundary; the size check then keeps its whole extent
    // inside 4 GiB.
    IEWordAlign(fStream, -fStart);
    const int64_t IFDPos = fStream.Position();
    if (IFDPos - fStart + Ifd.IFDSize() > int64_t(UINT32_MAX)) {
        IEFail(fProgress, "TIFF: ", IFDPos - fStart, " bytes exceed the 4 GiB of a TIFF file");
        return 0;
    }
    Ifd.ReorderTags();
    // An inserted page links to the page it displaced; a new file or appended page ends the chain
    // with 0.
    Ifd.WriteIFD(fStream, Insert ? fOldLink : 0);
    // Only now, with the directory's position known, does the first-directory slot or the previous
    // page's link point at it.
    Out.Patch(FirstIFD, uint64_t(IFDPos - fStart));
    if (!Out.Ok()) {
        IEFailWrite(fProgress, "TIFF", Out);
        return 0;
    }
    // The next appended page links from this directory without walking the chain.
    if (Append) {
        Append->LastIFD = IFDPos;
        Append->Pages = Pages;
    }
    return Pages;
}

}  // namespace

// Writes one page, as a new file or, with Insert, into the TIFF file the stream holds; returns the
// page count or 0.
int TIFFEncodePage(TIEStream& Stream, bool Insert, TIEBitmap* Bitmap, TIOParams& Params,
                   TProgressRec& Progress) {
    TTIFFPageWriter Writer(Stream, Params, Progress);
    return Writer.Write(Insert, Bitmap);
}

int TIFFAppendPage(TIEStream& Stream, TTIFFAppend& Append, TIEBitmap& Bitmap, TIOParams& Params,
                   TProgressRec& Progress) {
    TTIFFPageWriter Writer(Stream, Params, Progress);
    Writer.Append = &Append;
    // The first call (Pages 0) writes a new header; every later call appends behind the LastIFD
    // kept in Append.
    return Writer.Write(Append.Pages > 0, &Bitmap);
}

bool IEWriteTIFF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    return TIFFEncodePage(Stream, false, &Bitmap, Params, Progress) > 0;
}

namespace {

class TTIFFPages final : public TIEPageWriter {
  public:
    explicit TTIFFPages(TIEStream& Stream) : fStream(Stream), fStart(Stream.Position()) {}

    // Each page behind the one before, whatever page of its source it was.
    bool Add(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) override {
        // Write records the header position from the stream's position, so each page starts the
        // call from the header; the writer then seeks to the end itself.
        fStream.SetPosition(fStart);
        return TIFFAppendPage(fStream, fAppend, Bitmap, Params, Progress) > 0;
    }

    bool Finish(TIOParams&, TProgressRec& Progress) override {
        // Fails when no page was added.
        return fAppend.Pages > 0 || IEFail(Progress, "TIFF: no page was written");
    }

  private:
    TIEStream& fStream;
    const int64_t fStart;
    TTIFFAppend fAppend;
};

}  // namespace

std::unique_ptr<TIEPageWriter> IEWriteTIFFPages(TIEStream& Stream, int) {
    return std::make_unique<TTIFFPages>(Stream);
}

bool InsertToStreamTIFF(TPictureIO& IO, TIEStream& Stream, std::string* Reason) {
    bool Aborting = false;
    TProgressRec Progress(Aborting, IO.OnProgress, &IO);
    const int Pages = TIFFEncodePage(Stream, true, &IO.IEBitmap(), IO.Params(), Progress);
    // A page count of 0 or an abort marks the I/O as aborting; the reason is passed back either
    // way.
    IO.SetAborting(Pages == 0 || Aborting);
    if (Reason) *Reason = Progress.AbortReason;
    // After an insert, the image count is the file's new number of pages.
    if (Pages > 0) IO.Params().ImageCount = Pages;
    return Pages > 0 && !Aborting;
}

bool InsertToFileTIFF(TPictureIO& IO, const std::filesystem::path& FileName, std::string* Reason) {
    // The file is opened for reading and writing, because inserting reads the existing chain and
    // patches a link inside it.
    TIEFileStream Stream(FileName, fmOpenReadWrite);
    const bool Ok = InsertToStreamTIFF(IO, Stream, Reason);
    Stream.Close();
    if (Ok) {
        IO.Params().FileName = FileName.string();
        IO.Params().FileType = 1;
    }
    return Ok;
}

}  // namespace tessaly
