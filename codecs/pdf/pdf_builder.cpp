#include "codecs/pdf/pdf_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <random>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/pdf/pdf_flate.h"
#include "codecs/pdf/pdf_rle.h"
#include "codecs/tiff/tiff_ccitt_encode.h"
#include "codecs/tiff/tiff_lzw_encode.h"
#include "image/pixel_convert.h"

namespace tessaly {

namespace {

// Image bytes move to the temporary file in steps of this size while they are made.
constexpr size_t kFlushBytes = size_t(1) << 20;

void AppendAndFlush(TIEPDFStreamObject& Stream, const void* Data, size_t Count) {
    Stream.Append(Data, Count);
    // A temporary file that cannot be written leaves the bytes in memory: still correct.
    if (Stream.databuf.size() >= kFlushBytes) Stream.FlushToCache();
}

// A ten-digit, zero-padded cross-reference offset.
std::string XrefEntry(int64_t Offset) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%010lld 00000 n \n", static_cast<long long>(Offset));
    return buf;
}

std::string NewDocumentId() {
    std::random_device rd;
    std::string id;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        const uint32_t v = rd();
        for (int shift = 28; shift >= 0; shift -= 4) id += kHex[(v >> shift) & 15];
    }
    return "<" + id + ">";
}

std::string PdfDate(std::time_t When) {
    if (When == 0) When = std::time(nullptr);
    std::tm local{};
    localtime_r(&When, &local);
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &local);
    return std::string("D:") + buf;
}

// Takes the alpha channel off a picture for as long as this object lives (the JPEG writer
// would otherwise blend the colours onto white, while the soft mask already carries alpha).
class TAlphaAside {
  public:
    explicit TAlphaAside(TIEBitmap& Bitmap) : fBitmap(Bitmap) {
        if (Bitmap.HasAlphaChannel()) fAlpha = Bitmap.DetachAlphaChannel(false);
    }
    ~TAlphaAside() {
        if (fAlpha) fBitmap.ReplaceAlphaChannel(std::move(fAlpha));
    }
    TAlphaAside(const TAlphaAside&) = delete;
    TAlphaAside& operator=(const TAlphaAside&) = delete;

  private:
    TIEBitmap& fBitmap;
    std::unique_ptr<TIEBitmap> fAlpha;
};

// The pixel formats a page takes as they are: bilevel, grey and colour.
bool IsPagePixelFormat(TIEPixelFormat Format) {
    return Format == ie1g || Format == ie8g || Format == ie24RGB;
}

// Converts a picture in another pixel format to ie24RGB in place.
bool ConvertForPage(TIEBitmap& Bitmap, TProgressRec& Progress) {
    if (Bitmap.IsEmpty()) return IEFail(Progress, "PDF: empty picture");
    if (IsPagePixelFormat(Bitmap.PixelFormat())) return true;
    Bitmap.SetPixelFormat(ie24RGB);
    if (Bitmap.PixelFormat() != ie24RGB)
        return IEFail(Progress, "PDF: cannot convert the picture to ie24RGB");
    return true;
}

// LZW as the TIFF writer makes it (PDF's LZWDecode with its default early change reads the
// same codes): the compressor installed in the parameters, or the built-in one.
void LzwCompress(const TIOParams& Params, const std::vector<uint8_t>& Data,
                 TIEPDFStreamObject& Image) {
    const TIETIFFLZWCompFunc compress =
        Params.TIFF_LZWCompFunc ? Params.TIFF_LZWCompFunc : TIFFLZWCompress;
    std::vector<uint8_t> coded;
    compress(Data, coded);
    AppendAndFlush(Image, coded.data(), coded.size());
}

// How the rows of a colour or grey picture, or of a soft mask, are stored.
enum class TContoneCoding { Plain, Flate, Lzw };

// The fax codings are for bilevel pictures only: under them (group 4 is the default) colour
// and grey pictures and soft masks are Flate coded, losslessly and much smaller than as they
// are. ioPDF_LZW codes pictures with LZW; every other setting stores them as they are.
TContoneCoding ContoneCoding(TIOPDFCompression Compression) {
    switch (Compression) {
        case ioPDF_G4FAX:
        case ioPDF_G3FAX2D:
            return TContoneCoding::Flate;
        case ioPDF_LZW:
            return TContoneCoding::Lzw;
        default:
            return TContoneCoding::Plain;
    }
}

// Collects rows of 8-bit samples (Channels per pixel) in an image stream, coded as Coding
// says, and sets the stream's /Filter (and /DecodeParms) when finished. Flate rows are coded
// as they come; LZW needs the whole picture in one piece.
class TContoneRows {
  public:
    TContoneRows(TIEPDFStreamObject& Image, int Width, int Channels, TContoneCoding Coding,
                 const TIOParams& Params)
        : fImage(Image),
          fRowBytes(size_t(Width) * size_t(Channels)),
          fChannels(Channels),
          fColumns(Width),
          fCoding(Coding),
          fParams(Params) {
        if (Coding == TContoneCoding::Flate) fFlate.emplace(size_t(Channels), fRowBytes, fCoded);
    }

    bool Add(const uint8_t* Row) {
        switch (fCoding) {
            case TContoneCoding::Plain:
                AppendAndFlush(fImage, Row, fRowBytes);
                return true;
            case TContoneCoding::Lzw:
                fJoined.insert(fJoined.end(), Row, Row + fRowBytes);
                return true;
            case TContoneCoding::Flate:
                if (!fFlate->AddRow({Row, fRowBytes})) return false;
                AppendAndFlush(fImage, fCoded.data(), fCoded.size());
                fCoded.clear();
                return true;
        }
        return false;
    }

    bool Finish() {
        TIEPDFDictionaryObject& dict = fImage.dict;
        if (fCoding == TContoneCoding::Lzw) {
            LzwCompress(fParams, fJoined, fImage);
            dict.Set("Filter", PdfName("LZWDecode"));
        } else if (fCoding == TContoneCoding::Flate) {
            if (!fFlate->Finish()) return false;
            AppendAndFlush(fImage, fCoded.data(), fCoded.size());
            dict.Set("Filter", PdfName("FlateDecode"));
            auto parms = std::make_unique<TIEPDFDictionaryObject>();
            parms->Set("Predictor", PdfInt(15));
            parms->Set("Colors", PdfInt(fChannels));
            parms->Set("BitsPerComponent", PdfInt(8));
            parms->Set("Columns", PdfInt(fColumns));
            dict.Set("DecodeParms", std::move(parms));
        }
        return true;
    }

  private:
    TIEPDFStreamObject& fImage;
    size_t fRowBytes;
    int fChannels, fColumns;
    TContoneCoding fCoding;
    const TIOParams& fParams;
    std::vector<uint8_t> fJoined, fCoded;
    std::optional<TIEPDFFlateEncoder> fFlate;
};

}  // namespace

template <class T>
T* TIEPDFBuilder::Register(std::unique_ptr<T> Object) {
    T* raw = Object.get();
    indirectObjects.push_back(std::move(Object));
    raw->Index = int(indirectObjects.size());
    return raw;
}

TIEPDFBuilder::TIEPDFBuilder() {
    catalog = Register(std::make_unique<TIEPDFDictionaryObject>());
    catalog->Set("Type", PdfName("Catalog"));

    resources = Register(std::make_unique<TIEPDFDictionaryObject>());
    auto procSet = std::make_unique<TIEPDFArrayObject>();
    procSet->Add(PdfName("PDF")).Add(PdfName("ImageB"));
    resources->Set("ProcSet", std::move(procSet));
    auto xobj = std::make_unique<TIEPDFDictionaryObject>();
    xobjects = xobj.get();
    resources->Set("XObject", std::move(xobj));
    resources->Set("Font", std::make_unique<TIEPDFDictionaryObject>());
    auto gs = std::make_unique<TIEPDFDictionaryObject>();
    extGStates = gs.get();
    resources->Set("ExtGState", std::move(gs));

    info = Register(std::make_unique<TIEPDFDictionaryObject>());
}

int TIEPDFBuilder::AddPage(double PaperWidth, double PaperHeight) {
    TIEPDFStreamObject* content = Register(std::make_unique<TIEPDFStreamObject>());
    TIEPDFDictionaryObject* page = Register(std::make_unique<TIEPDFDictionaryObject>());
    page->Set("Type", PdfName("Page"));
    page->Set("Resources", PdfRef(*resources));
    auto box = std::make_unique<TIEPDFArrayObject>();
    box->Add(PdfInt(0)).Add(PdfInt(0)).Add(PdfReal(PaperWidth)).Add(PdfReal(PaperHeight));
    page->Set("MediaBox", std::move(box));
    page->Set("Contents", PdfRef(*content));
    pages.push_back(page);
    contentStreams.push_back(content);
    pagesSizes.push_back({PaperWidth, PaperHeight});
    fPageIndex = int(pages.size()) - 1;
    return fPageIndex;
}

int TIEPDFBuilder::AddPageWithImage(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    const int w = Bitmap.Width(), h = Bitmap.Height();
    if (Bitmap.IsEmpty() || w <= 0 || h <= 0) {
        IEFail(Progress, "PDF: empty picture");
        return -1;
    }
    const double margin = Params.PDF_PageMargin;
    double pageW = Params.PDF_PaperWidth, pageH = Params.PDF_PaperHeight;
    if (pageW < 1 || pageH < 1) {
        pageW = w + 2 * margin;
        pageH = h + 2 * margin;
    }
    const double scale = std::min((pageW - 2 * margin) / w, (pageH - 2 * margin) / h);
    const double boxW = std::max(1.0, std::trunc(w * scale));
    const double boxH = std::max(1.0, std::trunc(h * scale));

    const int page = AddPage(pageW, pageH);
    if (!AddImage(margin, margin, boxW, boxH, Bitmap, 0, 1, Params, Progress)) return -1;
    return page;
}

int TIEPDFBuilder::AddPageWithLayers(const TIELayerList& Layers, TIOParams& Params,
                                     TProgressRec& Progress) {
    const TIELayerRect bounds = Layers.Bounds(true);
    double pageW = Params.PDF_PaperWidth, pageH = Params.PDF_PaperHeight;
    int originX = 0, originY = 0;
    if (pageW < 1 || pageH < 1) {
        if (bounds.IsEmpty()) {
            IEFail(Progress, "PDF: no visible layer to draw");
            return -1;
        }
        pageW = bounds.Width(), pageH = bounds.Height();
        originX = bounds.Left, originY = bounds.Top;
    }
    const int page = AddPage(pageW, pageH);
    const int count = Layers.Count();
    for (int i = 0; i < count; ++i) {
        Progress.Report(int(int64_t(i) * 100 / (count + 1)));
        const TIELayer& layer = Layers[i];
        if (!layer.Visible || layer.IsMask || layer.Bitmap().IsEmpty()) continue;
        // The layer's own picture is left as it is: other formats are drawn from a copy.
        TIEBitmap converted;
        TIEBitmap* picture = const_cast<TIEBitmap*>(&layer.Bitmap());
        if (!IsPagePixelFormat(picture->PixelFormat())) {
            if (!IECopyAsRGB24(*picture, converted)) {
                IEFail(Progress, "PDF: cannot convert layer ", i, " to ie24RGB");
                return -1;
            }
            if (const TIEBitmap* alpha = picture->GetAlphaChannelOpt()) {
                auto copy = std::make_unique<TIEBitmap>();
                copy->Assign(*alpha);
                converted.ReplaceAlphaChannel(std::move(copy));
            }
            picture = &converted;
        }
        // Each image reports its rows on a record of its own; the layer count gives the bar.
        TProgressRec inner(Progress.Aborting);
        if (!AddImage(layer.PosX - originX, layer.PosY - originY, layer.Width(), layer.Height(),
                      *picture, layer.Rotate, layer.EffectiveOpacity(), Params, inner)) {
            IEFail(Progress, inner.AbortReason);
            return -1;
        }
    }
    return page;
}

std::string TIEPDFBuilder::FillTransparencyState(double Opacity) {
    const int level = int(std::clamp(std::trunc(Opacity * 255), 0.0, 255.0));
    const std::string name = "GSF" + std::to_string(level);
    if (!usedFillTransps[level]) {
        usedFillTransps[level] = true;
        auto state = std::make_unique<TIEPDFDictionaryObject>();
        state->Set("ca", PdfReal(Opacity));
        extGStates->Set(name, std::move(state));
    }
    return name;
}

// Fills the image stream and its dictionary (without /Type, /Subtype, /Width, /Height).
//
// Bilevel pictures (set bits are white, as DeviceGray reads them): ioPDF_UNCOMPRESSED the
// stored rows; ioPDF_RLE the rows run-length coded; ioPDF_LZW the rows LZW coded; ioPDF_JPEG
// is taken as ioPDF_G3FAX2D (also in Params), as JPEG has no 1-bit form; ioPDF_G4FAX and
// ioPDF_G3FAX2D the rows CCITT coded as they are stored: the coder takes set bits as black
// and /BlackIs1 true turns them back into 1 samples, white in DeviceGray.
//
// Colour and grey pictures: a picture whose pixels are all grey (ie8g, or ie24RGB with equal
// red, green and blue) is stored with one sample per pixel under /DeviceGray, any other under
// /DeviceRGB. ioPDF_JPEG gives the JPEG writer's output (a YCbCr JPEG under /DeviceRGB, or a
// grey one under /DeviceGray for a grey picture or when JPEG_ColorSpace asks for grey: an RGB,
// CMYK or YCCK JPEG would not match the colour space the page declares); every other setting
// stores the rows as ContoneCoding says (Flate under the default).
bool TIEPDFBuilder::WriteImageData(TIEPDFStreamObject& Image, TIEBitmap& Bitmap, TIOParams& Params,
                                   TProgressRec& Progress) {
    const int w = Bitmap.Width(), h = Bitmap.Height();
    TIEPDFDictionaryObject& dict = Image.dict;
    if (Bitmap.PixelFormat() == ie1g) {
        Params.BitsPerSample = 1;
        Params.SamplesPerPixel = 1;
        const size_t rowBytes = (size_t(w) + 7) / 8;
        if (Params.PDF_Compression == ioPDF_JPEG) Params.PDF_Compression = ioPDF_G3FAX2D;
        const TIOPDFCompression compression = Params.PDF_Compression;
        const bool ccitt = compression == ioPDF_G4FAX || compression == ioPDF_G3FAX2D;
        TCCITTEncodeOptions fax;
        fax.Scheme = compression == ioPDF_G4FAX ? TCCITTScheme::Group4 : TCCITTScheme::Group3;
        fax.T4Options = compression == ioPDF_G4FAX ? 0 : kT4TwoDimensional;
        std::vector<uint8_t> joined, coded;
        TCCITTEncoder faxEncoder(w, fax, coded);
        Progress.Begin(h);
        for (int y = 0; y < h; ++y) {
            if (Progress.Aborting) return false;
            const uint8_t* row = Bitmap.GetScanLine(y);
            if (compression == ioPDF_UNCOMPRESSED) {
                AppendAndFlush(Image, row, rowBytes);
            } else if (ccitt) {
                faxEncoder.AddRow({row, rowBytes});
                AppendAndFlush(Image, coded.data(), coded.size());
                coded.clear();
            } else {
                joined.insert(joined.end(), row, row + rowBytes);
            }
            Progress.Step();
        }
        if (ccitt) {
            faxEncoder.Finish();
            AppendAndFlush(Image, coded.data(), coded.size());
            dict.Set("Filter", PdfName("CCITTFaxDecode"));
            auto parms = std::make_unique<TIEPDFDictionaryObject>();
            parms->Set("K", PdfInt(compression == ioPDF_G4FAX ? -1 : 1));
            parms->Set("BlackIs1", PdfBool(true));
            parms->Set("Columns", PdfInt(w));
            parms->Set("Rows", PdfInt(h));
            parms->Set("EndOfLine", PdfBool(false));
            parms->Set("Uncompressed", PdfBool(true));
            parms->Set("EncodedByteAlign", PdfBool(false));
            parms->Set("EndOfBlock", PdfBool(false));
            dict.Set("DecodeParms", std::move(parms));
        } else if (compression == ioPDF_RLE) {
            std::vector<uint8_t> coded;
            IEPDFRunLengthEncode(joined, coded);
            AppendAndFlush(Image, coded.data(), coded.size());
            auto filter = std::make_unique<TIEPDFArrayObject>();
            filter->Add(PdfName("RunLengthDecode"));
            dict.Set("Filter", std::move(filter));
        } else if (compression == ioPDF_LZW) {
            LzwCompress(Params, joined, Image);
            dict.Set("Filter", PdfName("LZWDecode"));
        }
        dict.Set("ColorSpace", PdfName("DeviceGray"));
        dict.Set("BitsPerComponent", PdfInt(1));
        return true;
    }

    if (Bitmap.PixelFormat() != ie24RGB && Bitmap.PixelFormat() != ie8g)
        return IEFail(Progress, "PDF: the picture must be ie1g, ie8g or ie24RGB, not format ",
                      int(Bitmap.PixelFormat()));
    const bool stored8g = Bitmap.PixelFormat() == ie8g;
    const bool grey = stored8g || Bitmap.IsGrayScale();
    Params.BitsPerSample = 8;
    Params.SamplesPerPixel = grey ? 1 : 3;
    if (Params.PDF_Compression == ioPDF_JPEG) {
        TIOParams jpegParams(Params);
        const bool greyJpeg = grey || Params.JPEG_ColorSpace == ioJPEG_GRAYLEV;
        jpegParams.JPEG_ColorSpace = greyJpeg ? ioJPEG_GRAYLEV : ioJPEG_YCbCr;
        Params.SamplesPerPixel = greyJpeg ? 1 : 3;
        TIEPDFStreamSink sink(Image);
        {
            TAlphaAside aside(Bitmap);
            if (!IEWriteJpeg(sink, Bitmap, jpegParams, Progress)) return false;
        }
        dict.Set("Filter", PdfName("DCTDecode"));
        dict.Set("ColorSpace", PdfName(greyJpeg ? "DeviceGray" : "DeviceRGB"));
        dict.Set("BitsPerComponent", PdfInt(8));
        return true;
    }

    const int channels = grey ? 1 : 3;
    TContoneRows rows(Image, w, channels, ContoneCoding(Params.PDF_Compression), Params);
    std::vector<uint8_t> samples(size_t(w) * size_t(channels));
    Progress.Begin(h);
    for (int y = 0; y < h; ++y) {
        if (Progress.Aborting) return false;
        const uint8_t* row = Bitmap.GetScanLine(y);
        if (stored8g) {
            std::copy(row, row + w, samples.begin());
        } else if (grey) {
            for (size_t x = 0; x < size_t(w); ++x) samples[x] = row[3 * x + 1];
        } else {
            for (size_t x = 0; x < size_t(w); ++x) {
                samples[3 * x] = row[3 * x + 2];
                samples[3 * x + 1] = row[3 * x + 1];
                samples[3 * x + 2] = row[3 * x];
            }
        }
        if (!rows.Add(samples.data())) return IEFail(Progress, "PDF: zlib failed");
        Progress.Step();
    }
    if (!rows.Finish()) return IEFail(Progress, "PDF: zlib failed");
    dict.Set("ColorSpace", PdfName(grey ? "DeviceGray" : "DeviceRGB"));
    dict.Set("BitsPerComponent", PdfInt(8));
    return true;
}

bool TIEPDFBuilder::AddImage(double X, double Y, double Width, double Height, TIEBitmap& Bitmap,
                             double Rotation, double Opacity, TIOParams& Params,
                             TProgressRec& Progress) {
    if (fPageIndex < 0) return IEFail(Progress, "PDF: no page to place the picture on");
    const int w = Bitmap.Width(), h = Bitmap.Height();
    if (Bitmap.IsEmpty() || w <= 0 || h <= 0) return IEFail(Progress, "PDF: empty picture");

    // Both objects are made first and numbered only when complete, so a failure leaves the
    // document as it was.
    std::unique_ptr<TIEPDFStreamObject> mask;
    if (Bitmap.HasAlphaChannel()) {
        TIEBitmap* alpha = Bitmap.GetAlphaChannelOpt();
        if (alpha->PixelFormat() != ie8g || alpha->Width() != w || alpha->Height() != h) {
            Bitmap.SyncAlphaChannel();
            alpha = Bitmap.GetAlphaChannelOpt();
        }
        mask = std::make_unique<TIEPDFStreamObject>();
        mask->dict.Set("Type", PdfName("XObject"));
        mask->dict.Set("Subtype", PdfName("Image"));
        mask->dict.Set("ColorSpace", PdfName("DeviceGray"));
        mask->dict.Set("BitsPerComponent", PdfInt(8));
        mask->dict.Set("Width", PdfInt(alpha->Width()));
        mask->dict.Set("Height", PdfInt(alpha->Height()));
        // A mask is Flate coded where a grey picture would be, else stored as it is.
        const TContoneCoding coding = ContoneCoding(Params.PDF_Compression) == TContoneCoding::Flate
                                          ? TContoneCoding::Flate
                                          : TContoneCoding::Plain;
        TContoneRows rows(*mask, alpha->Width(), 1, coding, Params);
        for (int y = 0; y < alpha->Height(); ++y)
            if (!rows.Add(alpha->GetScanLine(y))) return IEFail(Progress, "PDF: zlib failed");
        if (!rows.Finish()) return IEFail(Progress, "PDF: zlib failed");
    }

    auto image = std::make_unique<TIEPDFStreamObject>();
    if (!WriteImageData(*image, Bitmap, Params, Progress)) return false;
    if (Progress.Aborting) return false;
    image->dict.Insert(0, "Type", PdfName("XObject"));
    image->dict.Insert(1, "Subtype", PdfName("Image"));
    image->dict.Set("Width", PdfInt(w));
    image->dict.Set("Height", PdfInt(h));

    if (mask) {
        mask->FlushToCache();
        TIEPDFStreamObject* m = Register(std::move(mask));
        images.push_back(m);
        image->dict.Set("SMask", PdfRef(*m));
    }
    image->FlushToCache();
    TIEPDFStreamObject* img = Register(std::move(image));
    images.push_back(img);
    const std::string imageName = "lm" + std::to_string(images.size() - 1);
    xobjects->Set(imageName, PdfRef(*img));

    // The unit square is moved to the box centre, rotated, scaled to the box and centred.
    const double pageH = pagesSizes[size_t(fPageIndex)].Height;
    const double cx = X + Width / 2, cy = pageH - Y - Height / 2;
    auto f = [](double v) { return IEPDFFormatFixed(v, 2); };
    std::string ops = "\nq";
    ops += "\n1. 0. 0. 1. " + f(cx) + " " + f(cy) + " cm";
    if (Rotation != 0) {
        const double rad = Rotation * std::numbers::pi / 180.0;
        const double c = std::cos(rad), s = std::sin(rad);
        ops += "\n" + f(c) + " " + f(s) + " " + f(-s) + " " + f(c) + " 0 0 cm";
    }
    ops += "\n" + f(Width) + " 0. 0. " + f(Height) + " 0. 0. cm";
    ops += "\n1. 0. 0. 1. " + f(-0.5) + " " + f(-0.5) + " cm";
    ops += "\n/" + FillTransparencyState(Opacity) + " gs";
    ops += "\n/" + imageName + " Do";
    ops += "\nQ";
    contentStreams[size_t(fPageIndex)]->Append(ops);
    return true;
}

void TIEPDFBuilder::SaveToStream(TIEStream& Stream, const std::string& Title,
                                 const std::string& Author, const std::string& Subject,
                                 const std::string& Keywords, const std::string& Creator,
                                 const std::string& Producer, std::time_t CreationDateTime) {
    info->Items.clear();
    const std::pair<const char*, const std::string*> texts[] = {
        {"Title", &Title},       {"Author", &Author},   {"Subject", &Subject},
        {"Keywords", &Keywords}, {"Creator", &Creator}, {"Producer", &Producer}};
    for (const auto& [key, text] : texts)
        if (!text->empty()) info->Set(key, PdfString(*text));
    info->Set("CreationDate", PdfString(PdfDate(CreationDateTime)));

    // Made once, numbered last; a later save updates it.
    if (!pageTree) pageTree = Register(std::make_unique<TIEPDFDictionaryObject>());
    pageTree->Set("Type", PdfName("Pages"));
    auto kids = std::make_unique<TIEPDFArrayObject>();
    for (TIEPDFDictionaryObject* page : pages) kids->Add(PdfRef(*page));
    pageTree->Set("Kids", std::move(kids));
    pageTree->Set("Count", PdfInt(int32_t(pages.size())));
    for (TIEPDFDictionaryObject* page : pages) page->Set("Parent", PdfRef(*pageTree));
    catalog->Set("Pages", PdfRef(*pageTree));

    // Offsets count from the document's first byte, wherever the stream started.
    const int64_t start = Stream.Position();
    IEPDFWriteText(Stream, "%PDF-1.4\n");
    static const uint8_t kBinaryComment[] = {'%', 0xC8, 0xD2, 0xF0, 0xFE, '\n'};
    Stream.WriteBuffer(kBinaryComment, sizeof(kBinaryComment));
    for (const auto& object : indirectObjects) {
        object->Position = Stream.Position() - start;
        IEPDFWriteText(Stream, std::to_string(object->Index) + " 0 obj\n");
        object->Write(Stream);
        IEPDFWriteText(Stream, "\nendobj\n");
    }
    const int64_t xref = Stream.Position() - start;
    const std::string size = std::to_string(indirectObjects.size() + 1);
    std::string text = "xref\n0 " + size + "\n0000000000 65535 f \n";
    for (const auto& object : indirectObjects) text += XrefEntry(object->Position);
    const std::string id = NewDocumentId();
    text += "trailer\n<< /Size " + size + "\n/Root " + std::to_string(catalog->Index) +
            " 0 R\n/Info " + std::to_string(info->Index) + " 0 R\n/ID [" + id + " " + id +
            "]>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    IEPDFWriteText(Stream, text);
}

void TIEPDFBuilder::SaveToFile(const std::filesystem::path& FileName, const std::string& Title,
                               const std::string& Author, const std::string& Subject,
                               const std::string& Keywords, const std::string& Creator,
                               const std::string& Producer, std::time_t CreationDateTime) {
    TIEFileStream stream(FileName, fmCreate);
    SaveToStream(stream, Title, Author, Subject, Keywords, Creator, Producer, CreationDateTime);
    stream.Close();
}

bool IEWritePDF(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    TIEPDFBuilder builder;
    const TIELayerList* layers = Params.AttachedLayers();
    if (layers && layers->Count() > 1) {
        if (builder.AddPageWithLayers(*layers, Params, Progress) < 0) return false;
    } else {
        if (!ConvertForPage(Bitmap, Progress)) return false;
        if (builder.AddPageWithImage(Bitmap, Params, Progress) < 0) return false;
    }
    builder.SaveToStream(Stream, Params.PDF_Title, Params.PDF_Author, Params.PDF_Subject,
                         Params.PDF_Keywords, Params.PDF_Creator, Params.PDF_Producer, 0);
    return true;
}

namespace {

class TPDFPages final : public TIEPageWriter {
  public:
    explicit TPDFPages(TIEStream& Stream) : fStream(Stream) {}

    bool Add(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) override {
        return ConvertForPage(Bitmap, Progress) &&
               fBuilder.AddPageWithImage(Bitmap, Params, Progress) >= 0;
    }

    bool Finish(TIOParams& Params, TProgressRec& Progress) override {
        if (fBuilder.GetPageCount() == 0) return IEFail(Progress, "PDF: no page was added");
        fBuilder.SaveToStream(fStream, Params.PDF_Title, Params.PDF_Author, Params.PDF_Subject,
                              Params.PDF_Keywords, Params.PDF_Creator, Params.PDF_Producer, 0);
        return true;
    }

  private:
    TIEStream& fStream;
    TIEPDFBuilder fBuilder;
};

}  // namespace

std::unique_ptr<TIEPageWriter> IEWritePDFPages(TIEStream& Stream, int) {
    return std::make_unique<TPDFPages>(Stream);
}

void TIEPDFDocument::Create(const std::filesystem::path& FileName) {
    fFileName = FileName;
    fBuilder = std::make_unique<TIEPDFBuilder>();
}

bool TIEPDFDocument::AddPicture(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    if (!fBuilder) return IEFail(Progress, "PDF: no document was created");
    if (!ConvertForPage(Bitmap, Progress)) return false;
    return fBuilder->AddPageWithImage(Bitmap, Params, Progress) >= 0;
}

void TIEPDFDocument::Close(const TIOParams& Params) {
    if (!fBuilder) return;
    std::unique_ptr<TIEPDFBuilder> builder = std::move(fBuilder);
    try {
        builder->SaveToFile(fFileName, Params.PDF_Title, Params.PDF_Author, Params.PDF_Subject,
                            Params.PDF_Keywords, Params.PDF_Creator, Params.PDF_Producer, 0);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(fFileName, ec);
        throw;
    }
}

}  // namespace tessaly
