// PDF writer: the document's layout byte for byte where it is fixed, and every variant
// checked by independent tools (qpdf --check, pdfimages -list, pdfinfo) and rendered by
// Ghostscript and poppler back to the picture's pixels at the place the fitting rules give.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "codecs/codec_table.h"
#include "codecs/pdf/pdf_builder.h"
#include "codecs/pdf/pdf_objects.h"
#include "codecs/pdf/pdf_rle.h"
#include "document_test_util.h"
#include "io/picture_io.h"
#include "io/registry.h"
#include "reference_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

#define EXPECT_PREFIX(Text, Prefix) \
    EXPECT_EQ(std::string(Text).substr(0, std::string(Prefix).size()), Prefix)

std::string Serialised(const TIEPDFObject& Object) {
    TIEMemoryStream s;
    Object.Write(s);
    return std::string(s.Data().begin(), s.Data().end());
}

// Writes the document after Prefix bytes of other data in the stream.
TEncoded WritePdf(TIEBitmap& B, TIOParams& P, size_t Prefix = 0) {
    TIEMemoryStream s;
    s.WriteBuffer(std::string(Prefix, 'x').data(), Prefix);
    return EncodeStream(s, B, P, IEWritePDF);
}

// The body of indirect object N ("N 0 obj\n" up to "\nendobj").
std::string ObjectText(const std::string& Pdf, int N) {
    const std::string head = "\n" + std::to_string(N) + " 0 obj\n";
    const size_t at = Pdf.find(head);
    if (at == std::string::npos) return {};
    const size_t from = at + head.size();
    return Pdf.substr(from, Pdf.find("\nendobj", from) - from);
}

TEST(PdfObjects, SerialiseAsPdfSpellsThem) {
    TIEPDFArrayObject box;
    box.Add(PdfInt(0)).Add(PdfInt(0)).Add(PdfReal(595)).Add(PdfReal(842));
    TIEPDFDictionaryObject dict;
    dict.Set("Type", PdfName("Catalog"));
    dict.Set("Count", PdfInt(3));
    const std::pair<std::string, std::string> cases[] = {
        {Serialised(box), "[0 0 595 842 ]"},
        {Serialised(dict), "<< /Type /Catalog\n/Count 3\n>>"},
        {Serialised(TIEPDFRealObject(297.5)), "297.50"},
        {Serialised(TIEPDFRealObject(-0.001)), "0.00"},
        {Serialised(TIEPDFRealObject(1.0 / 3)), "0.33"},
        {Serialised(TIEPDFRefObject(7)), "7 0 R"},
        {Serialised(TIEPDFBooleanObject(false)), "false"},
        {Serialised(TIEPDFNameObject("a b")), "/a#20b"},
        {Serialised(TIEPDFNameObject("x/(y)#")), "/x#2F#28y#29#23"},
        {Serialised(TIEPDFStringObject("a(b)\\\n\t\r\b\f")), "(a\\(b\\)\\\\\\n\\t\\r\\b\\f)"},
        // Non-ASCII text as UTF-16BE, so viewers show the same characters.
        {Serialised(TIEPDFStringObject("H\xC3\xA4\xF0\x9F\x98\x80")), "<FEFF004800E4D83DDE00>"},
        {Serialised(TIEPDFStringObject("\xFF")), "<FEFFFFFD>"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// Independent decoder of the run-length code, as PDF readers apply it.
std::vector<uint8_t> RunLengthDecode(const std::vector<uint8_t>& In, bool& SawEnd) {
    std::vector<uint8_t> out;
    SawEnd = false;
    for (size_t i = 0; i < In.size();) {
        const int len = In[i++];
        if (len == 128) {
            SawEnd = i == In.size();
            break;
        }
        if (len < 128) {
            out.insert(out.end(), In.begin() + std::ptrdiff_t(i),
                       In.begin() + std::ptrdiff_t(i + size_t(len) + 1));
            i += size_t(len) + 1;
        } else {
            out.insert(out.end(), size_t(257 - len), In[i++]);
        }
    }
    return out;
}

TEST(PdfRunLength, RoundTripsAndEndsWithEod) {
    std::mt19937 rng(3);
    std::vector<std::vector<uint8_t>> inputs = {{},
                                                {7},
                                                std::vector<uint8_t>(128, 9),
                                                std::vector<uint8_t>(129, 9),
                                                std::vector<uint8_t>(1000, 0)};
    std::vector<uint8_t> noise(700), alternating(300), mixed;
    for (uint8_t& b : noise) b = uint8_t(rng());
    for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = uint8_t(i & 1);
    for (int i = 0; i < 50; ++i)
        mixed.insert(mixed.end(), size_t(rng() % 5 + 1), uint8_t(rng() % 3));
    inputs.insert(inputs.end(), {noise, alternating, mixed});
    for (const auto& in : inputs) {
        std::vector<uint8_t> coded;
        IEPDFRunLengthEncode(in, coded);
        bool end = false;
        EXPECT_EQ(RunLengthDecode(coded, end), in) << in.size();
        EXPECT_TRUE(end);
    }
    // A literal runs up to the first byte of an equal pair; runs take at most 128 bytes.
    std::vector<uint8_t> coded;
    IEPDFRunLengthEncode(std::vector<uint8_t>{'A', 'B', 'C', 'C', 'C'}, coded);
    EXPECT_EQ(coded, (std::vector<uint8_t>{2, 'A', 'B', 'C', 255, 'C', 128}));
    coded.clear();
    IEPDFRunLengthEncode(std::vector<uint8_t>(130, 1), coded);
    EXPECT_EQ(coded, (std::vector<uint8_t>{129, 1, 255, 1, 128}));
}

TEST(PdfWriter, OnePictureDocumentLayout) {
    TIEBitmap b;
    MakeColourPicture(b, 100, 50, 1);
    TIOParams p;
    const TEncoded w = WritePdf(b, p);
    ASSERT_TRUE(w.Ok) << w.Reason;
    const std::string pdf = w.Text();
    EXPECT_PREFIX(pdf, "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n1 0 obj\n");

    EXPECT_EQ(ObjectText(pdf, 1), "<< /Type /Catalog\n/Pages 7 0 R\n>>");
    EXPECT_EQ(ObjectText(pdf, 2),
              "<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm0 6 0 R\n>>\n/Font << >>\n"
              "/ExtGState << /GSF255 << /ca 1\n>>\n>>\n>>");
    // No empty texts in the information dictionary; the creation date always.
    const std::string info = ObjectText(pdf, 3);
    EXPECT_EQ(info.find("/Title"), std::string::npos);
    EXPECT_EQ(info.rfind("<< /CreationDate (D:", 0), 0u) << info;
    // A 100 x 50 picture on A4 is enlarged to the width (595 x 297) at the top-left corner.
    EXPECT_EQ(ObjectText(pdf, 4),
              "<< /Length 108\n>>\nstream\n\nq\n1. 0. 0. 1. 297.50 693.50 cm\n"
              "595.00 0. 0. 297.00 0. 0. cm\n1. 0. 0. 1. -0.50 -0.50 cm\n/GSF255 gs\n"
              "/lm0 Do\nQ\nendstream");
    EXPECT_EQ(ObjectText(pdf, 5),
              "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n/Contents 4 0 R\n"
              "/Parent 7 0 R\n>>");
    // The default compression (G4) is for bilevel pictures: colour is Flate coded, its rows
    // with the PNG predictors.
    const std::string image = ObjectText(pdf, 6);
    EXPECT_PREFIX(image, "<< /Type /XObject\n/Subtype /Image\n/Length ");
    EXPECT_NE(image.find("\n/Filter /FlateDecode\n/DecodeParms << /Predictor 15\n/Colors 3\n"
                         "/BitsPerComponent 8\n/Columns 100\n>>\n/ColorSpace /DeviceRGB\n"
                         "/BitsPerComponent 8\n/Width 100\n/Height 50\n>>\nstream\n"),
              std::string::npos)
        << image.substr(0, 200);
    EXPECT_EQ(ObjectText(pdf, 7), "<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>");
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 3);

    // Cross-reference table: every entry points at its object, 20 bytes each.
    const size_t sx = pdf.rfind("startxref\n");
    ASSERT_NE(sx, std::string::npos);
    const size_t xref = std::stoul(pdf.substr(sx + 10));
    ASSERT_EQ(pdf.compare(xref, 29, "xref\n0 8\n0000000000 65535 f \n"), 0);
    for (int n = 1; n <= 7; ++n) {
        const std::string entry = pdf.substr(xref + 29 + size_t(n - 1) * 20, 20);
        ASSERT_EQ(entry.substr(10), " 00000 n \n");
        const size_t off = std::stoul(entry.substr(0, 10));
        EXPECT_EQ(pdf.compare(off, 8, std::to_string(n) + " 0 obj\n"), 0) << n;
    }
    const std::string trailer = pdf.substr(pdf.find("trailer\n"));
    EXPECT_EQ(trailer.rfind("trailer\n<< /Size 8\n/Root 1 0 R\n/Info 3 0 R\n/ID [<", 0), 0u);
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
}

TEST(PdfWriter, OffsetsCountFromTheDocumentStart) {
    // Written after 100 other bytes, the offsets still count from "%PDF".
    TIEBitmap b;
    MakeColourPicture(b, 5, 4, 2);
    TIOParams p;
    const TEncoded w = WritePdf(b, p, 100);
    ASSERT_TRUE(w.Ok) << w.Reason;
    const std::string pdf = w.Text();
    const size_t xref = std::stoul(pdf.substr(pdf.rfind("startxref\n") + 10));
    EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
    const size_t firstEntry = xref + 29;
    EXPECT_EQ(pdf.compare(std::stoul(pdf.substr(firstEntry, 10)), 8, "1 0 obj\n"), 0);
}

TEST(PdfWriter, AlphaGivesASoftMaskFirst) {
    TIEBitmap b;
    MakeColourPicture(b, 6, 3, 3);
    b.SetAlpha(1, 1, 0);
    TIOParams p;
    p.PDF_Title = "Scan";
    p.PDF_Compression = ioPDF_UNCOMPRESSED;  // the mask's 18 bytes as they are
    const TEncoded w = WritePdf(b, p);
    ASSERT_TRUE(w.Ok) << w.Reason;
    EXPECT_EQ(ObjectText(w.Text(), 3).rfind("<< /Title (Scan)\n/CreationDate", 0), 0u);
    EXPECT_PREFIX(ObjectText(w.Text(), 6),
                  "<< /Length 18\n/Type /XObject\n/Subtype /Image\n/ColorSpace /DeviceGray\n"
                  "/BitsPerComponent 8\n/Width 6\n/Height 3\n>>\nstream\n");
    EXPECT_NE(ObjectText(w.Text(), 7).find("/SMask 6 0 R\n"), std::string::npos);
    EXPECT_NE(ObjectText(w.Text(), 2).find("/lm1 7 0 R"), std::string::npos);
    EXPECT_EQ(ObjectText(w.Text(), 8), "<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>");
}

TEST(PdfWriter, BilevelCcittDecodeParms) {
    // Group 4 and group 3 2D carry their CCITT parameters in this order; JPEG is no coding
    // for bilevel pictures: it becomes group 3 2D, also in the parameters.
    struct TCase {
        TIOPDFCompression Compression;
        const char* K;
        TIOPDFCompression After;
    };
    const TCase cases[] = {
        {ioPDF_G4FAX, "-1", ioPDF_G4FAX},
        {ioPDF_G3FAX2D, "1", ioPDF_G3FAX2D},
        {ioPDF_JPEG, "1", ioPDF_G3FAX2D},
    };
    for (const TCase& c : cases) {
        TIEBitmap b;
        MakeBilevelPicture(b, 9, 4, 1);
        TIOParams p;
        p.PDF_Compression = c.Compression;
        const TEncoded w = WritePdf(b, p);
        ASSERT_TRUE(w.Ok) << w.Reason;
        EXPECT_NE(ObjectText(w.Text(), 6)
                      .find(std::string("/Filter /CCITTFaxDecode\n") + "/DecodeParms << /K " + c.K +
                            "\n/BlackIs1 true\n/Columns 9\n/Rows 4\n"
                            "/EndOfLine false\n/Uncompressed true\n"
                            "/EncodedByteAlign false\n/EndOfBlock false\n>>"),
                  std::string::npos)
            << ObjectText(w.Text(), 6);
        EXPECT_EQ(p.PDF_Compression, c.After);
    }
}

// One written file per case, checked by the peers in a few batched runs.
enum class TKind { Colour, Grey, Grey8g, Bilevel };

struct TPdfCase {
    const char* Name;
    TKind Kind;  // Grey: ie24RGB with equal red, green and blue; Grey8g: an ie8g picture
    bool Alpha;
    TIOPDFCompression Compression;
    TIOJPEGColorspace JpegSpace;
    const char* Enc;    // pdfimages' "enc" column
    const char* Color;  // pdfimages' "color" column
    int Bpc;
    int MaxDiff;  // largest rendered difference per sample
};

const TPdfCase kCases[] = {
    {"rgb-default", TKind::Colour, false, ioPDF_G4FAX, ioJPEG_YCbCr, "image", "rgb", 8, 0},
    {"rgb-g3", TKind::Colour, false, ioPDF_G3FAX2D, ioJPEG_YCbCr, "image", "rgb", 8, 0},
    {"rgb-none", TKind::Colour, false, ioPDF_UNCOMPRESSED, ioJPEG_YCbCr, "image", "rgb", 8, 0},
    {"rgb-rle", TKind::Colour, false, ioPDF_RLE, ioJPEG_YCbCr, "image", "rgb", 8, 0},
    {"rgb-lzw", TKind::Colour, false, ioPDF_LZW, ioJPEG_YCbCr, "image", "rgb", 8, 0},
    {"rgb-alpha", TKind::Colour, true, ioPDF_UNCOMPRESSED, ioJPEG_YCbCr, "image", "rgb", 8, 0},
    {"rgb-alpha-default", TKind::Colour, true, ioPDF_G4FAX, ioJPEG_YCbCr, "image", "rgb", 8, 0},
    {"rgb-jpeg", TKind::Colour, false, ioPDF_JPEG, ioJPEG_YCbCr, "jpeg", "rgb", 8, 10},
    {"rgb-jpeg-alpha", TKind::Colour, true, ioPDF_JPEG, ioJPEG_YCbCr, "jpeg", "rgb", 8, 10},
    // A CMYK or RGB JPEG setting (left by a loaded file) still gives a JPEG the page's
    // colour space describes.
    {"cmyk-jpeg", TKind::Colour, false, ioPDF_JPEG, ioJPEG_CMYK, "jpeg", "rgb", 8, 10},
    {"rgbspace-jpeg", TKind::Colour, false, ioPDF_JPEG, ioJPEG_RGB, "jpeg", "rgb", 8, 10},
    {"greyspace-jpeg", TKind::Colour, false, ioPDF_JPEG, ioJPEG_GRAYLEV, "jpeg", "gray", 8, -1},
    // Grey pictures keep one sample per pixel whatever the coding.
    {"grey-default", TKind::Grey, false, ioPDF_G4FAX, ioJPEG_YCbCr, "image", "gray", 8, 0},
    {"grey-rle", TKind::Grey, false, ioPDF_RLE, ioJPEG_YCbCr, "image", "gray", 8, 0},
    {"grey-lzw", TKind::Grey, false, ioPDF_LZW, ioJPEG_YCbCr, "image", "gray", 8, 0},
    {"grey-jpeg", TKind::Grey, false, ioPDF_JPEG, ioJPEG_YCbCr, "jpeg", "gray", 8, 10},
    {"grey8g-default", TKind::Grey8g, false, ioPDF_G4FAX, ioJPEG_YCbCr, "image", "gray", 8, 0},
    {"grey8g-alpha", TKind::Grey8g, true, ioPDF_G4FAX, ioJPEG_YCbCr, "image", "gray", 8, 0},
    {"grey8g-jpeg", TKind::Grey8g, false, ioPDF_JPEG, ioJPEG_YCbCr, "jpeg", "gray", 8, 10},
    {"bw-none", TKind::Bilevel, false, ioPDF_UNCOMPRESSED, ioJPEG_YCbCr, "image", "gray", 1, 0},
    {"bw-rle", TKind::Bilevel, false, ioPDF_RLE, ioJPEG_YCbCr, "image", "gray", 1, 0},
    {"bw-lzw", TKind::Bilevel, false, ioPDF_LZW, ioJPEG_YCbCr, "image", "gray", 1, 0},
    {"bw-alpha", TKind::Bilevel, true, ioPDF_RLE, ioJPEG_YCbCr, "image", "gray", 1, 0},
    {"bw-g4", TKind::Bilevel, false, ioPDF_G4FAX, ioJPEG_YCbCr, "ccitt", "gray", 1, 0},
    {"bw-g3", TKind::Bilevel, false, ioPDF_G3FAX2D, ioJPEG_YCbCr, "ccitt", "gray", 1, 0},
    {"bw-jpeg", TKind::Bilevel, false, ioPDF_JPEG, ioJPEG_YCbCr, "ccitt", "gray", 1, 0},
    {"bw-g4-alpha", TKind::Bilevel, true, ioPDF_G4FAX, ioJPEG_YCbCr, "ccitt", "gray", 1, 0},
};

// The filter a colour or grey picture's stream must name (pdfimages lists Flate and LZW coded
// images alike as "image"), or nullptr.
const char* ExpectedFilter(const TPdfCase& C) {
    if (C.Kind == TKind::Bilevel) return nullptr;
    switch (C.Compression) {
        case ioPDF_G4FAX:
        case ioPDF_G3FAX2D:
            return "/Filter /FlateDecode";
        case ioPDF_LZW:
            return "/Filter /LZWDecode";
        default:
            return nullptr;
    }
}

class PdfPeers : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"qpdf", "pdfimages", "pdfinfo", "pdftoppm", "gs"})
            ASSERT_TRUE(HaveTool(tool)) << tool << " missing: run scripts/install-deps.sh";
    }
    TempDir Tmp;
};

// The picture as it shows on white: transparent cells white, the rest their own colour.
void MakeCasePicture(const TPdfCase& C, TIEBitmap& B, TIEBitmap& Expected) {
    // Cells of 8 pixels on the JPEG blocks keep JPEG's loss small at the cell centres.
    if (C.Kind == TKind::Bilevel)
        MakeBilevelPicture(B, 40, 24, 5);
    else
        MakeColourPicture(B, 40, 24, 5, 8);
    if (C.Kind == TKind::Grey || C.Kind == TKind::Grey8g)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 40; ++x) {
                uint8_t* px = B.GetScanLine(y) + 3 * x;
                px[0] = px[2] = px[1];
            }
    if (C.Kind == TKind::Grey8g) B.SetPixelFormat(ie8g);
    Expected.Assign(B);
    if (C.Alpha)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool clear = (x / 8 + y / 8) % 2 == 0;
                B.SetAlpha(x, y, clear ? 0 : 255);
                if (clear) Expected.SetPixels(x, y, TRGB{255, 255, 255});
            }
    if (Expected.PixelFormat() != ie24RGB) Expected.SetPixelFormat(ie24RGB);
    Expected.RemoveAlphaChannel();
}

TEST_F(PdfPeers, EveryVariantChecksAndRendersToThePicture) {
    std::vector<std::unique_ptr<TIEBitmap>> expected;
    std::string script;
    for (const TPdfCase& c : kCases) {
        TIEBitmap b;
        expected.push_back(std::make_unique<TIEBitmap>());
        MakeCasePicture(c, b, *expected.back());
        TIOParams p;
        p.PDF_Compression = c.Compression;
        p.JPEG_ColorSpace = c.JpegSpace;
        p.JPEG_Quality = 100;
        p.JPEG_CromaSubsampling = ioJPEG_NONE;
        p.PDF_PaperWidth = 0;  // the page is the picture, one point per pixel
        const TEncoded w = WritePdf(b, p);
        ASSERT_TRUE(w.Ok) << c.Name << ": " << w.Reason;
        if (const char* filter = ExpectedFilter(c)) {
            EXPECT_NE(w.Text().find(filter), std::string::npos) << c.Name;
        }
        EXPECT_EQ(p.SamplesPerPixel, c.Color == std::string("rgb") ? 3 : 1) << c.Name;
        const fs::path f = Tmp / (std::string(c.Name) + ".pdf");
        WriteFileBytes(f, w.Bytes);
        const std::string q = Quote(f), base = Quote(Tmp / c.Name);
        script += "qpdf --check " + q + " >" + base + ".qpdf 2>&1; echo $? >>" + base + ".qpdf; ";
        script += "pdfimages -list " + q + " >" + base + ".list 2>&1; ";
        script += "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 -sOutputFile=" + base +
                  "-gs.ppm " + q + " >/dev/null 2>&1; ";
        script += "pdftoppm -r 288 -singlefile " + q + " " + base + "-pp >/dev/null 2>&1; ";
    }
    RunShell(script);

    for (size_t i = 0; i < std::size(kCases); ++i) {
        const TPdfCase& c = kCases[i];
        SCOPED_TRACE(c.Name);
        const std::string qpdf = FileText(Tmp / (std::string(c.Name) + ".qpdf"));
        EXPECT_NE(qpdf.find("No syntax or stream encoding errors found"), std::string::npos)
            << qpdf;
        EXPECT_EQ(qpdf.substr(qpdf.size() - 2), "0\n") << qpdf;

        // pdfimages: the image row, then the soft mask row when there is alpha.
        std::istringstream list(FileText(Tmp / (std::string(c.Name) + ".list")));
        std::vector<std::vector<std::string>> rows;
        for (std::string line; std::getline(list, line);) {
            std::istringstream cols(line);
            std::vector<std::string> t{std::istream_iterator<std::string>(cols), {}};
            if (t.size() > 9 && t[0] == "1") rows.push_back(t);
        }
        ASSERT_EQ(rows.size(), c.Alpha ? 2u : 1u);
        EXPECT_EQ(rows[0][2], "image");
        EXPECT_EQ(rows[0][5], c.Color);
        EXPECT_EQ(rows[0][7], std::to_string(c.Bpc));
        EXPECT_EQ(rows[0][8], c.Enc);
        if (c.Alpha) {
            EXPECT_EQ(rows[1][2], "smask");
            EXPECT_EQ(rows[1][5] + rows[1][7], "gray8");
        }

        TRawImage gs, pp;
        ASSERT_TRUE(ReadPNM(Tmp / (std::string(c.Name) + "-gs.ppm"), gs));
        ASSERT_TRUE(ReadPNM(Tmp / (std::string(c.Name) + "-pp.ppm"), pp));
        EXPECT_EQ(gs.Width, 40);
        EXPECT_EQ(gs.Height, 24);
        // A grey JPEG of a colour picture shows it in grey: only its size is checked.
        if (c.MaxDiff < 0) continue;
        const int dGs = RenderedDifference(gs, *expected[i], 0, 0, 1);
        const int dPp = RenderedDifference(pp, *expected[i], 0, 0, 4);
        EXPECT_TRUE(dGs >= 0 && dGs <= c.MaxDiff) << "Ghostscript differs by " << dGs;
        EXPECT_TRUE(dPp >= 0 && dPp <= c.MaxDiff) << "pdftoppm differs by " << dPp;
    }
}

TEST_F(PdfPeers, FittingPlacesThePicture) {
    // The worked examples: a 100 x 50 picture on A4 is enlarged to 595 x 297 at the top-left;
    // with no paper size and a margin of 10 the page is 120 x 70 with the picture at 10, 10.
    TIEBitmap b;
    MakeColourPicture(b, 100, 50, 7, 10);
    TIOParams a4;
    TIOParams fitted;
    fitted.PDF_PaperWidth = 0;
    fitted.PDF_PageMargin = 10;
    const fs::path fa4 = Tmp / "a4.pdf", ffit = Tmp / "fit.pdf";
    const TEncoded wa4 = WritePdf(b, a4), wfit = WritePdf(b, fitted);
    ASSERT_TRUE(wa4.Ok && wfit.Ok);
    WriteFileBytes(fa4, wa4.Bytes);
    WriteFileBytes(ffit, wfit.Bytes);
    const std::string gs = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 ";
    RunShell(gs + "-sOutputFile=" + Quote(Tmp / "a4.ppm") + " " + Quote(fa4) + "; " + gs +
             "-sOutputFile=" + Quote(Tmp / "fit.ppm") + " " + Quote(ffit) + "; pdfinfo " +
             Quote(ffit) + " >" + Quote(Tmp / "fit.info"));
    EXPECT_NE(FileText(Tmp / "fit.info").find("Page size:       120 x 70 pts"), std::string::npos);

    TRawImage page;
    ASSERT_TRUE(ReadPNM(Tmp / "fit.ppm", page));
    ASSERT_EQ(page.Width, 120);
    ASSERT_EQ(page.Height, 70);
    EXPECT_EQ(RenderedDifference(page, b, 10, 10, 1), 0);
    for (auto [x, y] : {std::pair{5, 5}, {115, 35}, {60, 65}, {9, 30}, {110, 60}})
        EXPECT_EQ(PagePixel(page, x, y), (std::array<int, 3>{255, 255, 255})) << x << "," << y;

    ASSERT_TRUE(ReadPNM(Tmp / "a4.ppm", page));
    ASSERT_EQ(page.Width, 595);
    ASSERT_EQ(page.Height, 842);
    // 5.95 page points per pixel: sample the centre of each picture pixel.
    int worst = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            int want[3];
            PicturePixel(b, x, y, want);
            const auto got = PagePixel(page, int((x + 0.5) * 5.95), int((y + 0.5) * 5.94));
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - want[c]));
        }
    EXPECT_EQ(worst, 0);
    EXPECT_EQ(PagePixel(page, 300, 300), (std::array<int, 3>{255, 255, 255}));
}

TEST_F(PdfPeers, PaperSizesGiveTheirPages) {
    struct TSize {
        TIOPDFPaperSize Size;
        int W, H;
    };
    const TSize sizes[] = {{iepA0, 2380, 3368},   {iepA1, 1684, 2380},    {iepA2, 1190, 1684},
                           {iepA3, 842, 1190},    {iepA4, 595, 842},      {iepA5, 421, 595},
                           {iepA6, 297, 421},     {iepB5, 501, 709},      {iepLetter, 612, 792},
                           {iepLegal, 612, 1008}, {iepLedger, 1224, 792}, {iepTabloid, 792, 1224}};
    TIEBitmap b;
    MakeColourPicture(b, 3, 2, 1);
    std::string script;
    for (const TSize& s : sizes) {
        TIOParams p;
        std::string error;
        ASSERT_TRUE(p.SetFieldText("PDF_PaperSize", "iepA0", error)) << error;
        p.SetPDF_PaperSize(s.Size);
        EXPECT_EQ(p.PDF_PaperWidth, s.W);
        EXPECT_EQ(p.PDF_PaperHeight, s.H);
        EXPECT_EQ(p.PDF_PaperSize(), s.Size);
        p.SetPS_PaperSize(s.Size);
        EXPECT_EQ(p.PS_PaperSize(), s.Size);
        const TEncoded out = WritePdf(b, p);
        ASSERT_TRUE(out.Ok);
        const fs::path f = Tmp / (std::to_string(s.W) + "x" + std::to_string(s.H) + ".pdf");
        WriteFileBytes(f, out.Bytes);
        script += "pdfinfo " + Quote(f) + " | grep 'Page size' >>" + Quote(Tmp / "sizes") + "; ";
    }
    RunShell(script);
    std::istringstream lines(FileText(Tmp / "sizes"));
    for (const TSize& s : sizes) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.rfind("Page size:       " + std::to_string(s.W) + " x " +
                                 std::to_string(s.H) + " pts",
                             0),
                  0u)
            << line;
    }

    // Sizes off the table read as unknown; 0 x 0 is "auto" for PDF only; setting auto or
    // unknown leaves the sizes.
    TIOParams p;
    p.PDF_PaperWidth = 600;
    EXPECT_EQ(p.PDF_PaperSize(), iepUnknown);
    p.SetPDF_PaperSize(iepAuto);
    p.SetPDF_PaperSize(iepUnknown);
    EXPECT_EQ(p.PDF_PaperWidth, 600);
    p.PDF_PaperWidth = p.PDF_PaperHeight = 0;
    p.PS_PaperWidth = p.PS_PaperHeight = 0;
    EXPECT_EQ(p.PDF_PaperSize(), iepAuto);
    EXPECT_EQ(p.PS_PaperSize(), iepUnknown);
    std::string text;
    ASSERT_TRUE(p.GetFieldText("PDF_PaperSize", text));
    EXPECT_EQ(text, "iepAuto");
}

TEST_F(PdfPeers, AViewOfSeveralLayersDrawsEachVisibleLayer) {
    RegisterCodecs();
    TIELayerList layers;
    MakeLayerView(layers);
    TPictureIO io(layers[0].Bitmap());
    io.AttachLayers(&layers);
    io.Params().PDF_PaperWidth = 60;
    io.Params().PDF_PaperHeight = 40;
    ASSERT_TRUE(io.SaveToFile(Tmp / "layers.pdf")) << io.AbortReason();
    EXPECT_EQ(layers[4].Bitmap().PixelFormat(), ie8g);  // drawn as grey
    RunShell("qpdf --check " + Quote(Tmp / "layers.pdf") + " >" + Quote(Tmp / "qpdf") +
             "; pdfimages -list " + Quote(Tmp / "layers.pdf") + " | grep -c image >" +
             Quote(Tmp / "count") +
             "; gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 -sOutputFile=" +
             Quote(Tmp / "layers.ppm") + " " + Quote(Tmp / "layers.pdf"));
    EXPECT_NE(FileText(Tmp / "qpdf").find("No syntax or stream encoding errors"),
              std::string::npos);
    EXPECT_EQ(FileText(Tmp / "count"), "3\n");
    TRawImage page;
    ASSERT_TRUE(ReadPNM(Tmp / "layers.ppm", page));
    ExpectLayerViewRendered(page, layers);
}

TEST(PdfWriter, LzwStreamsUseTheInstalledCoder) {
    // The compressor of the parameters, taken from the process-wide default when the record
    // was made; without one, the built-in coder.
    RegisterCodecs();
    TempDir tmp;
    TIEGlobalSettings& G = IEGlobalSettings();
    const TIETIFFLZWCompFunc Saved = G.DefTIFF_LZWCOMPFUNC;
    G.DefTIFF_LZWCOMPFUNC = [](std::span<const uint8_t>, std::vector<uint8_t>& Out) {
        const std::string Mark = "MARK";
        Out.insert(Out.end(), Mark.begin(), Mark.end());
    };
    TPictureIO installed;
    G.DefTIFF_LZWCOMPFUNC = Saved;
    TPictureIO builtIn;
    for (TPictureIO* io : {&installed, &builtIn}) {
        MakeColourPicture(io->IEBitmap(), 8, 8, 1);
        io->Params().PDF_Compression = ioPDF_LZW;
    }
    ASSERT_TRUE(installed.SaveToFile(tmp / "installed.pdf"));
    ASSERT_TRUE(builtIn.SaveToFile(tmp / "builtin.pdf"));
    EXPECT_NE(FileText(tmp / "installed.pdf").find("stream\nMARK\nendstream"), std::string::npos);
    EXPECT_EQ(FileText(tmp / "builtin.pdf").find("MARK"), std::string::npos);
}

TEST(PdfWriter, SavesThroughTheDispatch) {
    RegisterCodecs();
    TempDir tmp;
    TPictureIO io;
    MakeColourPicture(io.IEBitmap(), 8, 8, 1);
    io.IEBitmap().SetPixelFormat(ie48RGB);  // converted to ie24RGB on the way
    ASSERT_TRUE(io.SaveToFile(tmp / "a.pdf"));
    EXPECT_EQ(io.Params().FileType, ioPDF);
    EXPECT_EQ(io.IEBitmap().PixelFormat(), ie24RGB);
    io.IEBitmap().SetPixelFormat(ie8g);  // grey is stored as it is
    ASSERT_TRUE(io.SaveToFile(tmp / "g.pdf"));
    EXPECT_EQ(io.IEBitmap().PixelFormat(), ie8g);
    EXPECT_EQ(io.Params().SamplesPerPixel, 1);
    EXPECT_EQ(FileText(tmp / "a.pdf").substr(0, 8), "%PDF-1.4");
    // A failed save (an empty picture) leaves no file.
    io.IEBitmap().Clear();
    EXPECT_FALSE(io.SaveToFile(tmp / "b.pdf"));
    EXPECT_FALSE(fs::exists(tmp / "b.pdf"));
}

}  // namespace
}  // namespace tessaly
