#include "codecs/postscript/ps_codec.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/pdf/pdf_rle.h"
#include "codecs/postscript/ps_ascii85.h"
#include "codecs/tiff/tiff_ccitt_encode.h"
#include "codecs/tiff/tiff_lzw_encode.h"

namespace tessaly {

namespace {

// Appends the parts and the line end (carriage return, line feed) to Out.
void Line(std::string& Out, std::initializer_list<std::string_view> Parts) {
    for (std::string_view p : Parts) Out.append(p);
    Out.append("\r\n");
}

// The title as one line of 7-bit text: control characters and each non-ASCII character
// (one UTF-8 sequence) become "?", so that the title cannot end the comment line and start
// PostScript of its own.
std::string CleanTitle(const std::string& Title) {
    std::string out;
    for (size_t i = 0; i < Title.size(); ++i) {
        const uint8_t c = uint8_t(Title[i]);
        if (c >= 32 && c < 127) {
            out += char(c);
        } else {
            out += '?';
            if (c >= 0xC0)
                while (i + 1 < Title.size() && (uint8_t(Title[i + 1]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

// "Sun Dec 13 05:50:46 2026" in English whatever the locale.
std::string CreationDate() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%s %s %02d %02d:%02d:%02d %04d", kDays[t.tm_wday % 7],
                  kMonths[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_year + 1900);
    return buf;
}

// The page count left-justified in six characters.
std::string PagesField(int Count) {
    std::string s = std::to_string(Count);
    if (s.size() < 6) s.append(6 - s.size(), ' ');
    return s;
}

void WriteText(TIEStream& Stream, const std::string& Text) {
    Stream.WriteBuffer(Text.data(), Text.size());
}

bool ConvertForPage(TIEBitmap& Bitmap, TProgressRec& Progress) {
    if (Bitmap.IsEmpty() || Bitmap.Width() <= 0 || Bitmap.Height() <= 0)
        return IEFail(Progress, "PostScript: empty picture");
    const TIEPixelFormat format = Bitmap.PixelFormat();
    if (format != ie24RGB && format != ie1g && format != ie8g) {
        Bitmap.SetPixelFormat(ie24RGB);
        if (Bitmap.PixelFormat() != ie24RGB)
            return IEFail(Progress, "PostScript: cannot convert the picture to ie24RGB");
    }
    return true;
}

// The rows of an ie8g or ie24RGB picture as the page prints them: blue, green, red bytes,
// with an alpha channel merged onto white paper.
class TPaperRows {
  public:
    explicit TPaperRows(TIEBitmap& Bitmap) : fBitmap(Bitmap), fWidth(Bitmap.Width()) {
        fAlpha = Bitmap.GetAlphaChannelOpt();
        if (fAlpha && (fAlpha->Width() != fWidth || fAlpha->Height() != Bitmap.Height() ||
                       fAlpha->PixelFormat() != ie8g))
            fAlpha = nullptr;
        if (fAlpha || Bitmap.PixelFormat() == ie8g) fMerged.resize(size_t(fWidth) * 3);
    }

    const uint8_t* Row(int Y) {
        const uint8_t* row = fBitmap.GetScanLine(Y);
        if (fBitmap.PixelFormat() == ie8g) {
            for (size_t x = 0; x < size_t(fWidth); ++x)
                fMerged[3 * x] = fMerged[3 * x + 1] = fMerged[3 * x + 2] = row[x];
            row = fMerged.data();
        }
        if (fAlpha) {
            TIEBitmap::MergeAlphaRow(row, fAlpha->GetScanLine(Y), fMerged.data(), fWidth,
                                     TRGB{255, 255, 255});
            row = fMerged.data();
        }
        return row;
    }

  private:
    TIEBitmap& fBitmap;
    int fWidth;
    TIEBitmap* fAlpha = nullptr;
    std::vector<uint8_t> fMerged;
};

// The page's text: placement, data source, operator and the ASCII85 data.
//
// Bilevel pictures (set bits are white, as the image operator reads them): ioPS_RLE the rows
// as one run-length block; ioPS_G4FAX and ioPS_G3FAX2D the rows CCITT coded as they are
// stored (the coder takes set bits as black, and /BlackIs1 true turns them back into 1
// samples, white for the image operator); ioPS_JPEG, which has no 1-bit form, takes the
// group 3 2D path as PDF does.
//
// Colour and grey pictures: a picture whose pixels are all grey (ie8g, or ie24RGB with equal
// red, green and blue) is drawn with one 8-bit sample per pixel by the image operator, any
// other with red, green and blue by colorimage. ioPS_JPEG gives the JPEG writer's output
// (YCbCr, or grey for a grey picture or when JPEG_ColorSpace asks for grey: a CMYK or RGB
// JPEG would not match "false 3 colorimage"). ioPS_RLE gives a colour picture per row its
// red, green and blue bytes as three run-length pieces, each with its own ASCII85 end marker,
// read by three procedures, and a grey picture its rows as one run-length block. The fax
// settings (group 4 is the default), which code only bilevel pictures, give the rows as one
// LZW block (LanguageLevel 2's LZWDecode reads the codes of TIFF's coder), far smaller than
// run-length coding on scans and photos. An alpha channel is merged onto white paper first.
// One page's picture data as it is being coded: the ASCII85 text of the data, and the
// PostScript that reads it (the data source of the image operator and what follows it).
struct TPageData {
    std::string Data;
    TIEAscii85Encoder A85{Data};
    std::string Source;
    std::string Width, Height;
};

// Bilevel rows as one CCITT block (group 4, or 2-D group 3).
bool CodeFax(TIEBitmap& Bitmap, bool G4, TProgressRec& Progress, TPageData& D) {
    const int w = Bitmap.Width(), h = Bitmap.Height();
    const size_t rowBytes = (size_t(w) + 7) / 8;
    TCCITTEncodeOptions fax;
    fax.Scheme = G4 ? TCCITTScheme::Group4 : TCCITTScheme::Group3;
    fax.T4Options = G4 ? 0 : kT4TwoDimensional;
    std::vector<uint8_t> coded;
    TCCITTEncoder encoder(w, fax, coded);
    Progress.Begin(h);
    for (int y = 0; y < h; ++y) {
        if (Progress.Aborting) return false;
        encoder.AddRow({Bitmap.GetScanLine(y), rowBytes});
        D.A85.Append(coded);
        coded.clear();
        Progress.Step();
    }
    encoder.Finish();
    D.A85.Append(coded);
    D.A85.Finish();
    Line(D.Source, {"currentfile /ASCII85Decode filter << /K ", G4 ? "-1" : "1",
                    " /BlackIs1 true /Columns ", D.Width, " /Rows ", D.Height,
                    " /EndOfLine false /Uncompressed true /EncodedByteAlign false"
                    " /EndOfBlock false >> /CCITTFaxDecode filter"});
    return true;
}

// Bilevel rows as one run-length block.
bool CodeBilevelRuns(TIEBitmap& Bitmap, TProgressRec& Progress, TPageData& D) {
    const int h = Bitmap.Height();
    const size_t rowBytes = (size_t(Bitmap.Width()) + 7) / 8;
    std::vector<uint8_t> joined;
    joined.reserve(rowBytes * size_t(h));
    Progress.Begin(h);
    for (int y = 0; y < h; ++y) {
        if (Progress.Aborting) return false;
        const uint8_t* row = Bitmap.GetScanLine(y);
        joined.insert(joined.end(), row, row + rowBytes);
        Progress.Step();
    }
    std::vector<uint8_t> coded;
    IEPDFRunLengthEncode(joined, coded);
    D.A85.Append(coded);
    D.A85.Finish();
    Line(D.Source, {"currentfile /ASCII85Decode filter /RunLengthDecode filter"});
    return true;
}

// The picture as a JPEG, grey or YCbCr.
bool CodeJpeg(TIEBitmap& Bitmap, TIOParams& Params, bool Grey, TProgressRec& Progress,
              TPageData& D) {
    TIOParams jpegParams(Params);
    const bool greyJpeg = Grey || Params.JPEG_ColorSpace == ioJPEG_GRAYLEV;
    jpegParams.JPEG_ColorSpace = greyJpeg ? ioJPEG_GRAYLEV : ioJPEG_YCbCr;
    Params.SamplesPerPixel = greyJpeg ? 1 : 3;
    TIEMemoryStream jpeg;
    if (!IEWriteJpeg(jpeg, Bitmap, jpegParams, Progress)) return false;
    D.A85.Append(jpeg.Data());
    D.A85.Finish();
    Line(D.Source, {"currentfile /ASCII85Decode filter << >> /DCTDecode filter"});
    Line(D.Source, {greyJpeg ? "false 1" : "false 3"});
    return true;
}

// Colour rows with each row's red, green and blue bytes as three run-length pieces, read by
// three procedures.
bool CodeChannelRuns(TIEBitmap& Bitmap, TProgressRec& Progress, TPageData& D) {
    const int w = Bitmap.Width(), h = Bitmap.Height();
    TPaperRows paper(Bitmap);
    std::vector<uint8_t> channel(static_cast<size_t>(w)), coded;
    Progress.Begin(h);
    for (int y = 0; y < h; ++y) {
        if (Progress.Aborting) return false;
        const uint8_t* row = paper.Row(y);
        for (int c = 2; c >= 0; --c) {  // red, green, blue from blue, green, red
            for (size_t x = 0; x < size_t(w); ++x) channel[x] = row[3 * x + size_t(c)];
            coded.clear();
            IEPDFRunLengthEncode(channel, coded);
            D.A85.Append(coded);
            D.A85.Finish();
        }
        Progress.Step();
    }
    for (const char* s : {"rstr", "gstr", "bstr"})
        Line(D.Source, {"/", s, " ", D.Width, " string def"});
    for (const char* s : {"rstr", "gstr", "bstr"})
        Line(D.Source, {"{currentfile /ASCII85Decode filter /RunLengthDecode filter ", s,
                        " readstring pop}"});
    Line(D.Source, {"true 3"});
    return true;
}

// One block of the rows in printing order, grey or red, green, blue: run-length coded, or
// LZW coded by the compressor installed in the parameters (as the PDF writer takes it).
bool CodeRows(TIEBitmap& Bitmap, TIOParams& Params, bool Grey, bool RunLength,
              TProgressRec& Progress, TPageData& D) {
    const int w = Bitmap.Width(), h = Bitmap.Height();
    TPaperRows paper(Bitmap);
    const size_t samples = Grey ? 1 : 3;
    std::vector<uint8_t> joined;
    joined.reserve(size_t(w) * samples * size_t(h));
    Progress.Begin(h);
    for (int y = 0; y < h; ++y) {
        if (Progress.Aborting) return false;
        const uint8_t* row = paper.Row(y);
        for (size_t x = 0; x < size_t(w); ++x) {
            if (Grey) {
                joined.push_back(row[3 * x + 1]);
            } else {
                joined.insert(joined.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
            }
        }
        Progress.Step();
    }
    std::vector<uint8_t> coded;
    if (RunLength) {
        IEPDFRunLengthEncode(joined, coded);
        Line(D.Source, {"currentfile /ASCII85Decode filter /RunLengthDecode filter"});
    } else {
        const TIETIFFLZWCompFunc compress =
            Params.TIFF_LZWCompFunc ? Params.TIFF_LZWCompFunc : TIFFLZWCompress;
        compress(joined, coded);
        Line(D.Source, {"currentfile /ASCII85Decode filter /LZWDecode filter"});
    }
    D.A85.Append(coded);
    D.A85.Finish();
    if (!Grey) Line(D.Source, {"false 3"});
    return true;
}

bool MakePage(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress, int PageNumber,
              std::string& Page) {
    const int w = Bitmap.Width(), h = Bitmap.Height();
    const bool bilevel = Bitmap.PixelFormat() == ie1g;
    const bool grey = !bilevel && (Bitmap.PixelFormat() == ie8g || Bitmap.IsGrayScale());
    Params.BitsPerSample = bilevel ? 1 : 8;
    Params.SamplesPerPixel = bilevel || grey ? 1 : 3;
    TIOPSCompression compression = Params.PS_Compression;
    if (bilevel && compression == ioPS_JPEG) compression = ioPS_G3FAX2D;

    TPageData D;
    D.Data.reserve(size_t(8) << 20);
    D.Width = std::to_string(w), D.Height = std::to_string(h);
    bool coded;
    if (bilevel && (compression == ioPS_G4FAX || compression == ioPS_G3FAX2D))
        coded = CodeFax(Bitmap, compression == ioPS_G4FAX, Progress, D);
    else if (bilevel)
        coded = CodeBilevelRuns(Bitmap, Progress, D);
    else if (compression == ioPS_JPEG)
        coded = CodeJpeg(Bitmap, Params, grey, Progress, D);
    else if (compression == ioPS_RLE && !grey)
        coded = CodeChannelRuns(Bitmap, Progress, D);
    else
        coded = CodeRows(Bitmap, Params, grey, compression == ioPS_RLE, Progress, D);
    if (!coded) return false;

    const double scale =
        std::min(double(Params.PS_PaperWidth) / w, double(Params.PS_PaperHeight) / h);
    const int64_t fitW = std::max<int64_t>(1, int64_t(std::trunc(w * scale)));
    const int64_t fitH = std::max<int64_t>(1, int64_t(std::trunc(h * scale)));
    const std::string page = std::to_string(PageNumber);
    Page.clear();
    Line(Page, {"%%Page: ", page, " ", page});
    Line(Page, {"0 ", std::to_string(Params.PS_PaperHeight), " translate"});
    Line(Page, {std::to_string(fitW), " -", std::to_string(fitH), " scale"});
    Line(Page, {D.Width, " ", D.Height, " ", bilevel ? "1" : "8"});
    Line(Page, {"[ ", D.Width, " 0 0 ", D.Height, " 0 0 ]"});
    Page += D.Source;
    Line(Page, {"%%BeginData:      ", std::to_string(D.A85.CharCount()), " ASCII Bytes"});
    // The grey JPEG keeps colorimage with one component.
    const bool image = bilevel || (grey && compression != ioPS_JPEG);
    Line(Page, {image ? "image" : "colorimage"});
    Page += D.Data;
    Line(Page, {"%%EndData"});
    Line(Page, {"showpage"});
    return true;
}

}  // namespace

void TIEPSDocument::Create(TIEStream& Stream, const TIOParams& Params) {
    fStream = &Stream;
    fPages = 0;
    std::string head;
    Line(head, {"%!PS-Adobe-3.0"});
    Line(head, {"%%Creator: Tessaly"});
    Line(head, {"%%Title: ", CleanTitle(Params.PS_Title)});
    Line(head, {"%%CreationDate: ", CreationDate()});
    Line(head, {"%%DocumentData: Clean7Bit"});
    Line(head, {"%%LanguageLevel: 2"});
    WriteText(Stream, head);
    fPagesLine = Stream.Position();
    std::string rest;
    Line(rest, {"%%Pages: ", PagesField(0)});
    Line(rest, {"%%BoundingBox: 0 0 ", std::to_string(Params.PS_PaperWidth - 1), " ",
                std::to_string(Params.PS_PaperHeight - 1)});
    Line(rest, {"%%EndComments"});
    WriteText(Stream, rest);
    fEnd = Stream.Position();
}

bool TIEPSDocument::AddPicture(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    if (!fStream) return IEFail(Progress, "PostScript: no document was created");
    if (!ConvertForPage(Bitmap, Progress)) return false;
    std::string page;
    if (!MakePage(Bitmap, Params, Progress, fPages + 1, page)) return false;
    AppendPage(page);
    return true;
}

void TIEPSDocument::AppendPage(const std::string& Page) {
    ++fPages;
    fStream->SetPosition(fPagesLine);
    WriteText(*fStream, "%%Pages: " + PagesField(fPages));
    fStream->SetPosition(fEnd);
    WriteText(*fStream, Page);
    fEnd = fStream->Position();
}

void TIEPSDocument::Close() {
    if (!fStream) return;
    fStream->SetPosition(fEnd);
    std::string trailer;
    Line(trailer, {"%%Trailer"});
    Line(trailer, {"%%EOF"});
    WriteText(*fStream, trailer);
    fEnd = fStream->Position();
    fStream = nullptr;
}

bool IEWritePS(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    if (!ConvertForPage(Bitmap, Progress)) return false;
    // The page is made before the header is written, so that a failure writes nothing.
    std::string page;
    if (!MakePage(Bitmap, Params, Progress, 1, page)) return false;
    TIEPSDocument doc;
    doc.Create(Stream, Params);
    doc.AppendPage(page);
    doc.Close();
    return true;
}

// Named outside the file's unnamed namespace: the document lets it append made pages.
class TPSPages final : public TIEPageWriter {
  public:
    explicit TPSPages(TIEStream& Stream) : fStream(Stream) {}

    bool Add(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) override {
        if (!ConvertForPage(Bitmap, Progress)) return false;
        std::string page;
        if (!MakePage(Bitmap, Params, Progress, fDocument.PageCount() + 1, page)) return false;
        if (fDocument.PageCount() == 0) fDocument.Create(fStream, Params);
        fDocument.AppendPage(page);
        return true;
    }

    bool Finish(TIOParams&, TProgressRec& Progress) override {
        if (fDocument.PageCount() == 0) return IEFail(Progress, "PostScript: no page was added");
        fDocument.Close();
        return true;
    }

  private:
    TIEStream& fStream;
    TIEPSDocument fDocument;
};

std::unique_ptr<TIEPageWriter> IEWritePSPages(TIEStream& Stream, int) {
    return std::make_unique<TPSPages>(Stream);
}

void TIEPSFile::CreatePSFile(const std::filesystem::path& FileName, const TIOParams& Params) {
    fFile = std::make_unique<TIEFileStream>(FileName, fmCreate);
    fDocument.Create(*fFile, Params);
}

bool TIEPSFile::SaveToPS(TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    if (!fFile) return IEFail(Progress, "PostScript: no file was created");
    return fDocument.AddPicture(Bitmap, Params, Progress);
}

void TIEPSFile::ClosePSFile() {
    if (!fFile) return;
    fDocument.Close();
    fFile->Close();
    fFile.reset();
}

}  // namespace tessaly
