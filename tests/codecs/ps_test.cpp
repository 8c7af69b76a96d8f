// PostScript writer: the DSC header and page set-up byte for byte, ASCII85 checked with
// Python's decoder, and every coding rendered by Ghostscript back to the picture's pixels.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "codecs/codec_table.h"
#include "codecs/postscript/ps_ascii85.h"
#include "codecs/postscript/ps_codec.h"
#include "codecs/tiff/tiff_ccitt_encode.h"
#include "document_test_util.h"
#include "io/picture_io.h"
#include "io/registry.h"
#include "reference_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

// Splits on CRLF only and returns the lines without their ends; a bare LF stays inside a line.
// Text that does not end in CRLF fails the check below, and its last fragment is dropped. Empty
// text gives no lines and passes.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = Text.find("\r\n", from)) != std::string::npos; from = at + 2)
        out.push_back(Text.substr(from, at - from));
    // `from` reaches the text's size only when the final CRLF is the last two bytes.
    EXPECT_EQ(from, Text.size()) << "text after the last line end";
    return out;
}

TEST(PsWriter, HeaderAndPageSetUpOfA100x100ColourPicture) {
    TIEBitmap b;
    MakeColourPicture(b, 100, 100, 1);
    TIOParams p;
    p.PS_Compression = ioPS_RLE;
    // A title cannot break out of its comment line, and the file stays 7-bit.
    p.PS_Title = "Scan\r\nshowpage \xC3\xA4!";
    // The expected title shows CR and LF each turned into '?', and the two-byte UTF-8 "ä" turned
    // into a single '?'.
    const TEncoded w = Encode(b, p, IEWritePS);
    ASSERT_TRUE(w.Ok) << w.Reason;
    // This keeps the promise of the "%%DocumentData: Clean7Bit" comment checked below.
    for (uint8_t c : w.Bytes) ASSERT_TRUE(c < 128) << "8-bit byte in the output";
    const std::vector<std::string> l = Lines(w.Text());
    // More than 24 lines keeps the fixed indexes up to l[22] valid, along with the four-line tail.
    ASSERT_GT(l.size(), 24u);
    const std::vector<std::string> head = {"%!PS-Adobe-3.0", "%%Creator: Tessaly",
                                           "%%Title: Scan??showpage ?!"};
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 3), head);
    // The date changes from run to run, so only its form is matched.
    EXPECT_TRUE(std::regex_match(
        l[3], std::regex("%%CreationDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                         "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] "
                         "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] 2[0-9]{3}")))
        << l[3];
    // With no paper set, the page is 595 x 842 and the bounding box is one point less on each
    // side. The picture fills the width: 100 x 100 at 595 wide gives 595 high. The negative y
    // scale with "0 842 translate" draws rows from the top down. The page count is padded with
    // spaces, and the same width holds "2" with two pages.
    const std::vector<std::string> rest = {
        "%%DocumentData: Clean7Bit",
        "%%LanguageLevel: 2",
        "%%Pages: 1     ",
        "%%BoundingBox: 0 0 594 841",
        "%%EndComments",
        "%%Page: 1 1",
        "0 842 translate",
        "595 -595 scale",
        "100 100 8",
        "[ 100 0 0 100 0 0 ]",
        "/rstr 100 string def",
        "/gstr 100 string def",
        "/bstr 100 string def",
        "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}",
        "{currentfile /ASCII85Decode filter /RunLengthDecode filter gstr readstring pop}",
        "{currentfile /ASCII85Decode filter /RunLengthDecode filter bstr readstring pop}",
        "true 3"};
    EXPECT_EQ(std::vector<std::string>(l.begin() + 4, l.begin() + 21), rest);
    // rfind at 0 tests for a prefix; the padded count that follows is checked once the data is
    // counted.
    EXPECT_EQ(l[21].rfind("%%BeginData:      ", 0), 0u);
    EXPECT_EQ(l[22], "colorimage");
    const std::vector<std::string> tail = {"%%EndData", "showpage", "%%Trailer", "%%EOF"};
    EXPECT_EQ(std::vector<std::string>(l.end() - 4, l.end()), tail);

    // Every row gives three pieces (red, green, blue), each ending with its own marker; the
    // count on the BeginData line is that of the data characters.
    int64_t markers = 0, chars = 0;
    // The data lines run from just after "colorimage" up to, but not including, the four-line
    // tail.
    for (size_t i = 23; i + 4 < l.size(); ++i) {
        std::string s = l[i];
        // A comma expression: the marker is counted and also cut off, so it is not counted as
        // data.
        if (s.size() >= 2 && s.substr(s.size() - 2) == "~>") ++markers, s.resize(s.size() - 2);
        chars += int64_t(s.size());
    }
    // 100 rows times three channel pieces.
    EXPECT_EQ(markers, 300);
    // The announced count excludes the "~>" markers and the CRLF line ends.
    EXPECT_EQ(l[21], "%%BeginData:      " + std::to_string(chars) + " ASCII Bytes");
    // Encode writes the sample layout it chose back into the parameters.
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 3);
}

TEST(PsWriter, BilevelAndJpegPageSetUp) {
    TIEBitmap b;
    MakeBilevelPicture(b, 100, 50, 2);
    TIOParams p;
    p.PS_Compression = ioPS_RLE;
    p.PS_PaperWidth = 612;
    p.PS_PaperHeight = 792;
    TEncoded w = Encode(b, p, IEWritePS);
    ASSERT_TRUE(w.Ok) << w.Reason;
    std::vector<std::string> l = Lines(w.Text());
    // Paper 612 x 792: the 100 x 50 picture fills the width, so its height is 612 * 50 / 100 =
    // 306.
    const std::vector<std::string> page = {
        "%%BoundingBox: 0 0 611 791",
        "%%EndComments",
        "%%Page: 1 1",
        "0 792 translate",
        "612 -306 scale",
        "100 50 1",
        "[ 100 0 0 50 0 0 ]",
        "currentfile /ASCII85Decode filter /RunLengthDecode filter"};
    // The lines are shifted by three against the first test, with the bounding box at index 7.
    EXPECT_EQ(std::vector<std::string>(l.begin() + 7, l.begin() + 15), page);
    EXPECT_EQ(l[16], "image");
    EXPECT_EQ(p.BitsPerSample, 1);

    TIEBitmap c;
    MakeColourPicture(c, 10, 20, 2);
    // `p` keeps the 612 x 792 paper. A 10 x 20 picture at full width would be 1224 high, more than
    // 792. So the height limits it: 792 * 10 / 20 = 396 wide, as l[11] shows.
    p.PS_Compression = ioPS_JPEG;
    w = Encode(c, p, IEWritePS);
    ASSERT_TRUE(w.Ok) << w.Reason;
    l = Lines(w.Text());
    EXPECT_EQ(l[11], "396 -792 scale");
    EXPECT_EQ(l[14], "currentfile /ASCII85Decode filter << >> /DCTDecode filter");
    // "false 3" here means one interleaved data source; the RLE case above gives "true 3", with a
    // procedure per channel.
    EXPECT_EQ(l[15], "false 3");
    EXPECT_EQ(l[17], "colorimage");
}

TEST(PsWriter, DefaultCodingIsLzwWithGreyAsGrey) {
    // The fax settings code only bilevel pictures: colour and grey rows are one LZW block,
    // grey pictures drawn with one sample per pixel by the image operator.
    TIEBitmap colour, grey;
    MakeColourPicture(colour, 10, 20, 2);
    // The grey picture starts as the same colour picture, then becomes ie8g.
    MakeColourPicture(grey, 10, 20, 2);
    grey.SetPixelFormat(ie8g);
    // Four expected lines mean three samples ("false 3") and "colorimage". Three lines mean the
    // one-sample "image" operator.
    const std::pair<TIEBitmap*, std::vector<std::string>> cases[] = {
        {&colour,
         {"10 20 8", "[ 10 0 0 20 0 0 ]", "currentfile /ASCII85Decode filter /LZWDecode filter",
          "false 3"}},
        {&grey,
         {"10 20 8", "[ 10 0 0 20 0 0 ]", "currentfile /ASCII85Decode filter /LZWDecode filter"}},
    };
    for (const auto& [picture, page] : cases) {
        TIOParams p;
        const TEncoded w = Encode(*picture, p, IEWritePS);
        ASSERT_TRUE(w.Ok) << w.Reason;
        const std::vector<std::string> l = Lines(w.Text());
        EXPECT_EQ(std::vector<std::string>(l.begin() + 12, l.begin() + 12 + ptrdiff_t(page.size())),
                  page);
        // Index 12 + page.size() is the BeginData line, so the drawing operator comes one line
        // after it.
        EXPECT_EQ(l[12 + page.size() + 1], page.size() == 4 ? "colorimage" : "image");
    }
}

TEST(PsWriter, BilevelCcittPagesCarryTheCodedRows) {
    // Group 4 and group 3 2D (also for ioPS_JPEG, which has no 1-bit form): the filter line
    // with the CCITT parameters, and ASCII85 text that Python decodes to exactly the bytes the
    // CCITT coder makes of the stored rows.
    ASSERT_TRUE(fs::exists("/usr/bin/python3"));
    struct TCase {
        TIOPSCompression Compression;
        const char* K;
        TCCITTScheme Scheme;
    };
    // K -1 selects group 4 and K 1 selects group 3 2D. ioPS_JPEG on a bilevel picture gives the
    // group 3 2D coding, as its row expects.
    const TCase cases[] = {{ioPS_G4FAX, "-1", TCCITTScheme::Group4},
                           {ioPS_G3FAX2D, "1", TCCITTScheme::Group3},
                           {ioPS_JPEG, "1", TCCITTScheme::Group3}};
    TempDir tmp;
    std::string expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        TIEBitmap b;
        // 61 pixels per row take 8 bytes, the width passed to CCITTEncode below.
        MakeBilevelPicture(b, 61, 40, 3);
        TIOParams p;
        p.PS_Compression = c.Compression;
        const TEncoded w = Encode(b, p, IEWritePS);
        ASSERT_TRUE(w.Ok) << w.Reason;
        const std::vector<std::string> l = Lines(w.Text());
        EXPECT_EQ(l[14], std::string("currentfile /ASCII85Decode filter << /K ") + c.K +
                             " /BlackIs1 true /Columns 61 /Rows 40 /EndOfLine false "
                             "/Uncompressed true /EncodedByteAlign false /EndOfBlock false >> "
                             "/CCITTFaxDecode filter");
        EXPECT_EQ(l[16], "image");
        const std::string text = w.Text();
        // The +9 skips "\r\nimage\r\n" itself.
        const size_t from = text.find("\r\nimage\r\n") + 9;
        // The +2 keeps the "~>" end marker, which Python's Adobe mode decoding needs.
        const size_t to = text.find("~>", from) + 2;
        WriteFileBytes(tmp / std::to_string(i), std::vector<uint8_t>(text.begin() + ptrdiff_t(from),
                                                                     text.begin() + ptrdiff_t(to)));
        TCCITTEncodeOptions o;
        o.Scheme = c.Scheme;
        // The two-dimensional T.4 option applies only to group 3; group 4 takes no T.4 options.
        o.T4Options = c.Scheme == TCCITTScheme::Group3 ? kT4TwoDimensional : 0;
        std::vector<uint8_t> rows, coded;
        // Only the first 8 bytes of each stored row are copied, the 61 pixels' worth.
        for (int y = 0; y < 40; ++y)
            rows.insert(rows.end(), b.GetScanLine(y), b.GetScanLine(y) + 8);
        ASSERT_TRUE(CCITTEncode(rows, 8, 61, 40, o, coded));
        static const char kHex[] = "0123456789abcdef";
        // Lowercase hex, one line per case, matches what the script prints with bytes.hex().
        for (uint8_t v : coded) expected += std::string{kHex[v >> 4], kHex[v & 15]};
        expected += "\n";
    }
    const std::string script =
        "import base64,sys,os\n"
        "for i in range(3):\n"
        "  t=open(os.path.join(sys.argv[1],str(i)),'rb').read()\n"
        "  print(base64.a85decode(t,adobe=True).hex())\n";
    WriteFileBytes(tmp / "decode.py", std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(RunShell("/usr/bin/python3 " + Quote(tmp / "decode.py") + " " + Quote(tmp.Path()) +
                       " >" + Quote(tmp / "out")),
              0);
    EXPECT_EQ(FileText(tmp / "out"), expected);
}

TEST(PsAscii85, DecodesWithPythonToTheDataWritten) {
    ASSERT_TRUE(fs::exists("/usr/bin/python3"));
    // The seed is fixed, so the noise and the expected output are the same on every run.
    std::mt19937 rng(9);
    // Lengths 0 to 5 and 7 cover empty input, each partial group size, a full zero group, a group
    // above it and all-255 bytes.
    std::vector<std::vector<uint8_t>> inputs = {{},
                                                {0},
                                                {0, 0},
                                                {0, 0, 0},
                                                {0, 0, 0, 0},
                                                {0, 0, 0, 0, 0},
                                                {255, 255, 255, 255, 255},
                                                {1, 2, 3, 4, 5, 6, 7}};
    std::vector<uint8_t> noise(1000), zeros(203, 0);
    for (uint8_t& v : noise) v = uint8_t(rng());
    inputs.push_back(noise);
    inputs.push_back(zeros);
    TempDir tmp;
    std::string expected;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string text;
        TIEAscii85Encoder enc(text);
        // Feeding the input in two halves makes the encoder carry a partial group across Append
        // calls. For one byte, the first half is empty.
        enc.Append(std::span(inputs[i]).first(inputs[i].size() / 2));
        enc.Append(std::span(inputs[i]).subspan(inputs[i].size() / 2));
        enc.Finish();
        // Lines stay within 80 characters; the final partial group is never "z".
        for (const std::string& line : Lines(text)) EXPECT_LE(line.size(), 80u);
        if (inputs[i].size() % 4 != 0) {
            // The text ends in "~>\r\n", so index size - 5 is the last data character.
            EXPECT_NE(text[text.size() - 5], 'z') << text;
        }
        WriteFileBytes(tmp / std::to_string(i), std::vector<uint8_t>(text.begin(), text.end()));
        // The index prefix matches the script's print(i, ...) form: the number, a space, then the
        // hex.
        expected += std::to_string(i) + " ";
        for (uint8_t v : inputs[i]) {
            static const char kHex[] = "0123456789abcdef";
            expected += kHex[v >> 4];
            expected += kHex[v & 15];
        }
        expected += "\n";
    }
    const std::string script =
        "import base64,sys,os\n"
        "d=sys.argv[1]\n"
        "for i in range(" +
        std::to_string(inputs.size()) +
        "):\n"
        "  t=open(os.path.join(d,str(i)),'rb').read().rstrip(b'\\r\\n')\n"
        "  print(i, base64.a85decode(t,adobe=True).hex())\n";
    WriteFileBytes(tmp / "decode.py", std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(RunShell("/usr/bin/python3 " + Quote(tmp / "decode.py") + " " + Quote(tmp.Path()) +
                       " >" + Quote(tmp / "out")),
              0);
    EXPECT_EQ(FileText(tmp / "out"), expected);

    // Four zero bytes are "z"; five are "z" and the two characters of the partial group.
    std::string text;
    TIEAscii85Encoder enc(text);
    const uint8_t five[5] = {};
    enc.Append(five);
    enc.Finish();
    // The fifth zero byte is a partial group of one byte, written as two "!" characters.
    EXPECT_EQ(text, "z!!~>\r\n");
    // CharCount counts the data characters only: "z!!", without the marker or line end.
    EXPECT_EQ(enc.CharCount(), 3);
}

enum class TKind { Colour, Grey, Grey8g, Bilevel };

struct TPsCase {
    const char* Name;
    TKind Kind;  // Grey: ie24RGB with equal red, green and blue; Grey8g: an ie8g picture
    bool Alpha;
    TIOPSCompression Compression;
    TIOJPEGColorspace JpegSpace;
    // Largest channel difference allowed between the rendered page and the expected picture; only
    // the JPEG cases allow any.
    int MaxDiff;
};

// The "-default" cases pass G4FAX for colour or grey pictures, which the fax settings do not code,
// so these pictures go through the LZW path. "bw-jpeg" gets the group 3 coding, so it must match
// exactly.
const TPsCase kPsCases[] = {
    {"rgb-rle", TKind::Colour, false, ioPS_RLE, ioJPEG_YCbCr, 0},
    {"rgb-default", TKind::Colour, false, ioPS_G4FAX, ioJPEG_YCbCr, 0},
    {"rgb-g3", TKind::Colour, false, ioPS_G3FAX2D, ioJPEG_YCbCr, 0},
    {"rgb-alpha", TKind::Colour, true, ioPS_RLE, ioJPEG_YCbCr, 0},
    {"rgb-alpha-default", TKind::Colour, true, ioPS_G4FAX, ioJPEG_YCbCr, 0},
    {"rgb-jpeg", TKind::Colour, false, ioPS_JPEG, ioJPEG_YCbCr, 10},
    {"cmyk-jpeg", TKind::Colour, false, ioPS_JPEG, ioJPEG_CMYK, 10},
    {"grey-default", TKind::Grey, false, ioPS_G4FAX, ioJPEG_YCbCr, 0},
    {"grey-rle", TKind::Grey, false, ioPS_RLE, ioJPEG_YCbCr, 0},
    {"grey-jpeg", TKind::Grey, false, ioPS_JPEG, ioJPEG_GRAYLEV, 10},
    {"grey8g-alpha-default", TKind::Grey8g, true, ioPS_G4FAX, ioJPEG_YCbCr, 0},
    {"grey8g-alpha-rle", TKind::Grey8g, true, ioPS_RLE, ioJPEG_YCbCr, 0},
    {"grey8g-jpeg", TKind::Grey8g, false, ioPS_JPEG, ioJPEG_YCbCr, 10},
    {"bw-rle", TKind::Bilevel, false, ioPS_RLE, ioJPEG_YCbCr, 0},
    {"bw-g4", TKind::Bilevel, false, ioPS_G4FAX, ioJPEG_YCbCr, 0},
    {"bw-g3", TKind::Bilevel, false, ioPS_G3FAX2D, ioJPEG_YCbCr, 0},
    {"bw-jpeg", TKind::Bilevel, false, ioPS_JPEG, ioJPEG_YCbCr, 0},
};

// All cases are written first and then rendered by one shell command; results are checked
// afterwards by case name.
TEST(PsWriter, GhostscriptRendersEveryCodingToThePicture) {
    ASSERT_TRUE(HaveTool("gs")) << "run scripts/install-deps.sh";
    TempDir tmp;
    std::vector<std::unique_ptr<TIEBitmap>> expected;
    std::string script;
    for (const TPsCase& c : kPsCases) {
        TIEBitmap b;
        if (c.Kind == TKind::Bilevel)
            MakeBilevelPicture(b, 40, 24, 4);
        else
            MakeColourPicture(b, 40, 24, 4, 8);
        // Copying green into red and blue makes grey pixels, so the expected picture stays ie24RGB
        // while `b` may become ie8g.
        if (c.Kind == TKind::Grey || c.Kind == TKind::Grey8g)
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 40; ++x) {
                    uint8_t* px = b.GetScanLine(y) + 3 * x;
                    px[0] = px[2] = px[1];
                }
        // Each expected picture lives behind its own pointer, so growing the vector does not move
        // it.
        expected.push_back(std::make_unique<TIEBitmap>());
        TIEBitmap& e = *expected.back();
        // Copied before the ie8g conversion and before the alpha is set.
        e.Assign(b);
        if (c.Kind == TKind::Grey8g) b.SetPixelFormat(ie8g);
        // A checkerboard of 8-pixel cells: a cell is transparent where (x / 8 + y / 8) is even.
        if (c.Alpha)  // transparent cells print as white paper
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 40; ++x)
                    if ((x / 8 + y / 8) % 2 == 0) {
                        b.SetAlpha(x, y, 0);
                        e.SetPixels(x, y, TRGB{255, 255, 255});
                    }
        e.RemoveAlphaChannel();
        TIOParams p;
        p.PS_Compression = c.Compression;
        p.JPEG_ColorSpace = c.JpegSpace;
        // Quality 100 without chroma subsampling keeps the JPEG error within MaxDiff.
        p.JPEG_Quality = 100;
        p.JPEG_CromaSubsampling = ioJPEG_NONE;
        // Paper of 40 x 24 points, rendered at 72 dpi, gives one device pixel per picture pixel.
        p.PS_PaperWidth = 40;
        p.PS_PaperHeight = 24;
        const TEncoded w = Encode(b, p, IEWritePS);
        ASSERT_TRUE(w.Ok) << c.Name << ": " << w.Reason;
        // Grey, ie8g and bilevel pictures, and the greyscale JPEG space, are written with one
        // sample per pixel.
        const bool oneSample = c.Kind != TKind::Colour || c.JpegSpace == ioJPEG_GRAYLEV;
        EXPECT_EQ(p.SamplesPerPixel, oneSample ? 1 : 3) << c.Name;
        const fs::path f = tmp / (std::string(c.Name) + ".ps");
        WriteFileBytes(f, w.Bytes);
        script +=
            "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 -dDEVICEWIDTHPOINTS=40 "
            "-dDEVICEHEIGHTPOINTS=24 -dFIXEDMEDIA -sOutputFile=" +
            Quote(tmp / (std::string(c.Name) + ".ppm")) + " " + Quote(f) + " >" +
            Quote(tmp / (std::string(c.Name) + ".log")) + " 2>&1; ";
    }
    // The exit status is not checked here; each case is judged by its own log and page file.
    RunShell(script);
    for (size_t i = 0; i < std::size(kPsCases); ++i) {
        SCOPED_TRACE(kPsCases[i].Name);
        // With -q, Ghostscript prints nothing on success, so any logged text fails the case.
        EXPECT_EQ(FileText(tmp / (std::string(kPsCases[i].Name) + ".log")), "");
        TRawImage page;
        ASSERT_TRUE(ReadPNM(tmp / (std::string(kPsCases[i].Name) + ".ppm"), page));
        const int d = RenderedDifference(page, *expected[i], 0, 0, 1);
        // A negative result fails as well as one above the limit.
        EXPECT_TRUE(d >= 0 && d <= kPsCases[i].MaxDiff) << "differs by " << d;
    }
}

TEST(PsWriter, SeveralPagesInOneFile) {
    ASSERT_TRUE(HaveTool("gs"));
    TempDir tmp;
    TIEBitmap a, b;
    MakeColourPicture(a, 20, 10, 1);
    MakeBilevelPicture(b, 20, 10, 2);
    TIOParams p;
    p.PS_Compression = ioPS_RLE;
    p.PS_PaperWidth = 20;
    p.PS_PaperHeight = 10;
    bool aborting = false;
    TProgressRec progress(aborting);
    TIEPSFile file;
    // The file is opened once, each SaveToPS adds a page, and ClosePSFile writes the page count
    // and trailer.
    file.CreatePSFile(tmp / "two.ps", p);
    ASSERT_TRUE(file.SaveToPS(a, p, progress));
    ASSERT_TRUE(file.SaveToPS(b, p, progress));
    file.ClosePSFile();
    const std::string text = FileText(tmp / "two.ps");
    // The count is written into the same space-padded field as in the one-page header.
    EXPECT_NE(text.find("\r\n%%Pages: 2     \r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nshowpage\r\n%%Page: 2 2\r\n"), std::string::npos);
    // 18 is the length of "%%Trailer\r\n%%EOF\r\n".
    EXPECT_EQ(text.substr(text.size() - 18), "%%Trailer\r\n%%EOF\r\n");
    RunShell(
        "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 -dDEVICEWIDTHPOINTS=20 "
        "-dDEVICEHEIGHTPOINTS=10 -dFIXEDMEDIA -sOutputFile=" +
        Quote(tmp / "p%d.ppm") + " " + Quote(tmp / "two.ps") + " >/dev/null 2>&1");
    TRawImage page;
    ASSERT_TRUE(ReadPNM(tmp / "p1.ppm", page));
    EXPECT_EQ(RenderedDifference(page, a, 0, 0, 1), 0);
    ASSERT_TRUE(ReadPNM(tmp / "p2.ppm", page));
    EXPECT_EQ(RenderedDifference(page, b, 0, 0, 1), 0);
}

TEST(PsWriter, SavesThroughTheDispatch) {
    RegisterCodecs();
    TempDir tmp;
    TPictureIO io;
    MakeColourPicture(io.IEBitmap(), 8, 8, 1);
    ASSERT_TRUE(io.SaveToFile(tmp / "a.ps"));
    // The ".eps" extension also goes to the PostScript writer, as FileType and the header show.
    ASSERT_TRUE(io.SaveToFile(tmp / "a.eps"));
    EXPECT_EQ(io.Params().FileType, ioPS);
    EXPECT_EQ(FileText(tmp / "a.eps").substr(0, 16), "%!PS-Adobe-3.0\r\n");
}

}  // namespace
}  // namespace tessaly
