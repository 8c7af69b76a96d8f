// SVG writer: the document's lines, the element attributes, xmllint's verdict and
// rsvg-convert's rendering compared with the picture's pixels.
#include <gtest/gtest.h>

#include "codecs/codec_table.h"
#include "codecs/png/png_codec.h"
#include "codecs/svg/svg_codec.h"
#include "document_test_util.h"
#include "io/codec_table.h"
#include "io/picture_io.h"
#include "io/registry.h"
#include "reference_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

// The document's lines, a line break inside an attribute value not ending a line.
std::vector<std::string> DocumentLines(const std::string& Text) {
    // Splits the writer's output into lines on CRLF, toggling inValue at each double quote so that
    // a CRLF inside an attribute value, such as the wrapped base64 data, stays part of its line; a
    // lone LF never ends a line.
    std::vector<std::string> out;
    std::string line;
    bool inValue = false;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '"') inValue = !inValue;
        if (!inValue && Text.compare(i, 2, "\r\n") == 0) {
            out.push_back(line);
            line.clear();
            // Skips the LF of the pair so that it does not start the next line.
            ++i;
        } else {
            line += Text[i];
        }
    }
    // Anything left over means the text did not end with CRLF.
    EXPECT_TRUE(line.empty()) << "no line end after the last line";
    return out;
}

class SvgWriter : public ::testing::Test {
  protected:
    // Registering before every test restores the full codec table, including after a test that
    // installs its own.
    void SetUp() override { RegisterCodecs(); }
};

TEST_F(SvgWriter, TwoByTwoPictureIsFourLines) {
    TIEBitmap b;
    MakeColourPicture(b, 2, 2, 1);
    TIOParams p;
    const TEncoded w = Encode(b, p, IEWriteSVG);
    ASSERT_TRUE(w.Ok) << w.Reason;
    const std::vector<std::string> l = DocumentLines(w.Text());
    // The four lines are the svg element, the creator comment, the image element and the closing
    // tag.
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0],
              "<svg width=\"2px\" height=\"2px\" viewBox=\"0 0 2 2\" version=\"1.1\" "
              "xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">");
    EXPECT_EQ(l[1].rfind("<!-- Created with Tessaly 1.1 - ", 0), 0u);
    EXPECT_EQ(l[1].substr(l[1].size() - 4), " -->");
    const std::string head =
        "<image x=\"0px\" y=\"0px\" width=\"2px\" height=\"2px\" "
        "xlink:href=\"data:image/png;base64,";
    EXPECT_EQ(l[2].substr(0, head.size()), head);
    EXPECT_EQ(l[2].substr(l[2].size() - 4), "\" />");
    EXPECT_EQ(l[3], "</svg>");
    // Base64 in lines of 76 characters, kept inside the attribute value.
    const std::string data = l[2].substr(head.size(), l[2].size() - head.size() - 4);
    // Each CRLF-separated chunk must be exactly 76 characters and the tail at most 76; with the
    // data longer than 76, this can only pass if at least one break was written.
    size_t from = 0;
    for (size_t at; (at = data.find("\r\n", from)) != std::string::npos; from = at + 2)
        EXPECT_EQ(at - from, 76u);
    EXPECT_LE(data.size() - from, 76u);
    EXPECT_GT(data.size(), 76u);
}

TEST_F(SvgWriter, OpacityTexts) {
    // The text is t / 255 cut to two significant digits, with trailing zeros dropped. For 3,
    // 0.01176 gives "0.011", not "0.012", and 254 gives "0.99", not "1", so the cases pin
    // truncation rather than rounding.
    const std::pair<int, const char*> cases[] = {{128, "0.5"}, {200, "0.78"}, {1, "0.0039"},
                                                 {0, "0"},     {255, "1"},    {254, "0.99"},
                                                 {26, "0.1"},  {3, "0.011"}};
    for (const auto& [t, text] : cases) EXPECT_EQ(IESVGOpacityText(t), text) << t;
}

TEST_F(SvgWriter, LayerAttributes) {
    TIEBitmap b;
    MakeColourPicture(b, 4, 4, 1);
    std::vector<TIESVGLayer> layers(4);
    for (TIESVGLayer& l : layers) l.Bitmap = &b;
    // Layer 1 is hidden and layer 2 is a mask, so neither writes a line; with layer 0's frame
    // sharing its image's line, the document has five lines.
    layers[0].PosX = 10, layers[0].PosY = 20, layers[0].Width = 31, layers[0].Height = 8;
    layers[0].Rotate = 30.5;  // rounded half to even: 30
    layers[0].Transparency = 128;
    layers[0].BorderWidth = 2;
    layers[0].BorderColor = TRGB{0x33, 0x22, 0xFF};
    layers[1].Visible = false;
    layers[2].IsMask = true;
    layers[3].Width = layers[3].Height = 4;
    TIOParams p;
    const TEncoded w =
        Encode(b, p, [&](TIEStream& S, TIEBitmap&, TIOParams& P, TProgressRec& Progress) {
            return IEWriteSVGLayers(S, layers, -5, 0, 50, 40, P, Progress);
        });
    ASSERT_TRUE(w.Ok) << w.Reason;
    const std::vector<std::string> l = DocumentLines(w.Text());
    ASSERT_EQ(l.size(), 5u);
    EXPECT_NE(l[0].find("width=\"50px\" height=\"40px\" viewBox=\"-5 0 50 40\""),
              std::string::npos);
    // The angle is written negated. The centre is 10 + 31/2 = 25 and 20 + 8/2 = 24 in whole
    // numbers, and opacity 128 reads "0.5" as in OpacityTexts.
    const std::string attrs = " transform=\"rotate(-30 25 24)\"  opacity=\"0.5\" />";
    const size_t rect = l[2].find("<rect ");
    ASSERT_NE(rect, std::string::npos);
    // The image element ends with the same transform and opacity as the frame that follows it on
    // the same line.
    EXPECT_EQ(l[2].substr(rect - attrs.size(), attrs.size()), attrs);
    EXPECT_EQ(l[2].substr(rect),
              "<rect x=\"10px\" y=\"20px\" width=\"31px\" height=\"8px\" "
              "stroke=\"#FF2233\" stroke-width=\"2px\" fill=\"none\"" +
                  attrs);
    EXPECT_EQ(l[3].rfind("<image x=\"0px\" y=\"0px\" width=\"4px\" height=\"4px\" ", 0), 0u);
    EXPECT_EQ(l[3].find("<rect"), std::string::npos);  // no border colour: no frame
}

TEST_F(SvgWriter, NothingToDrawOrAFailedInnerSaveWritesNothing) {
    TempDir tmp;
    TPictureIO io;
    MakeColourPicture(io.IEBitmap(), 1, 1, 1);
    // A 1 x 1 picture has nothing to draw, so the save fails, leaves no file and names the size in
    // its reason.
    EXPECT_FALSE(io.SaveToFile(tmp / "one.svg"));
    EXPECT_FALSE(fs::exists(tmp / "one.svg"));
    EXPECT_NE(io.AbortReason().find("1 x 1"), std::string::npos) << io.AbortReason();

    // A PNG writer that fails: no element, no output, the reason passed on.
    static const TIECodecEntry kFailing[] = {
        {ioPNG, nullptr,
         [](TIEStream&, TIEBitmap&, TIOParams&, TProgressRec& Progress) {
             return IEFail(Progress, "disk full");
         },
         nullptr},
        {ioSVG, nullptr, IEWriteSVG, nullptr}};
    // Swaps in a table whose PNG writer always fails, so that the SVG writer's inner PNG save
    // fails.
    IESetCodecTable(kFailing);
    TIEBitmap b;
    MakeColourPicture(b, 3, 3, 1);
    TIOParams p;
    const TEncoded w = Encode(b, p, IEWriteSVG);
    // Restored right after the write and before any expectation, so the failing table never
    // outlives this test.
    RegisterCodecs();
    EXPECT_FALSE(w.Ok);
    EXPECT_TRUE(w.Bytes.empty());
    EXPECT_NE(w.Reason.find("disk full"), std::string::npos) << w.Reason;
}

// InnerType goes into SVG_ImageCompression, Mime is the type expected in the data URI, and MaxDiff
// is the largest rendered difference allowed.
struct TSvgCase {
    const char* Name;
    int InnerType;
    const char* Mime;
    bool Bilevel;
    bool Alpha;
    int MaxDiff;
};

const TSvgCase kSvgCases[] = {
    {"png", ioPNG, "png", false, false, 0},
    {"alpha", ioPNG, "png", false, true, 0},
    {"bilevel", ioPNG, "png", true, false, 0},
    {"jpeg", ioJPEG, "jpeg", false, false, 12},
    {"bmp", ioBMP, "bmp", false, false, 0},
    // SVG inside SVG, the page documents no viewer draws as an image, and types without a
    // writer fall back to PNG.
    {"self", ioSVG, "png", false, false, 0},
    {"pdf", ioPDF, "png", false, false, 0},
    {"ps", ioPS, "png", true, false, 0},
    {"unknown", 9999, "png", false, false, 0},
};

TEST_F(SvgWriter, XmllintAcceptsAndRsvgRendersThePicture) {
    for (const char* tool : {"xmllint", "rsvg-convert"})
        ASSERT_TRUE(HaveTool(tool)) << tool << " missing: run scripts/install-deps.sh";
    TempDir tmp;
    // Originals are kept because each write goes through a copy, and they are compared only after
    // the shell script has run.
    std::vector<std::unique_ptr<TIEBitmap>> pictures;
    std::string script;
    for (const TSvgCase& c : kSvgCases) {
        pictures.push_back(std::make_unique<TIEBitmap>());
        TIEBitmap& b = *pictures.back();
        if (c.Bilevel)
            MakeBilevelPicture(b, 37, 23, 2);
        else
            MakeColourPicture(b, 37, 23, 2);
        // Channels rise by at most 6, 10 and 1 per pixel step, keeping the gradient gentle enough
        // for the allowance of 12.
        if (c.InnerType == ioJPEG)  // smooth, so that JPEG's loss stays small everywhere
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 37; ++x)
                    b.SetPixels(x, y, TRGB{uint8_t(x * 6), uint8_t(y * 10), uint8_t(200 - x - y)});
        if (c.Alpha)
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 37; ++x) b.SetAlpha(x, y, uint8_t(x * 7 + y));
        TIOParams p;
        p.SVG_ImageCompression = c.InnerType;
        TIEBitmap copy;
        copy.Assign(b);
        const TEncoded w = Encode(copy, p, IEWriteSVG);
        ASSERT_TRUE(w.Ok) << c.Name << ": " << w.Reason;
        EXPECT_NE(w.Text().find(std::string("data:image/") + c.Mime + ";base64,"),
                  std::string::npos)
            << c.Name;
        const fs::path f = tmp / (std::string(c.Name) + ".svg");
        WriteFileBytes(f, w.Bytes);
        const std::string base = Quote(tmp / c.Name);
        // Each .lint file gets xmllint's output followed by its exit status, so "0\n" means a
        // silent pass. rsvg-convert draws onto white, and Pillow turns the PNG into the P6 form
        // ReadPNM accepts.
        script += "xmllint --noout " + Quote(f) + " >" + base + ".lint 2>&1; echo $? >>" + base +
                  ".lint; rsvg-convert -b white " + Quote(f) + " -o " + base + ".png; ";
        script +=
            "/usr/bin/python3 -c \"import sys;from PIL import Image;"
            "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" " +
            base + ".png " + base + ".ppm; ";
    }
    // One shell run covers every case; its status is ignored, and any failing step shows up as a
    // missing or wrong file below.
    RunShell(script);
    for (size_t i = 0; i < std::size(kSvgCases); ++i) {
        const TSvgCase& c = kSvgCases[i];
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FileText(tmp / (std::string(c.Name) + ".lint")), "0\n");
        TRawImage page;
        ASSERT_TRUE(ReadPNM(tmp / (std::string(c.Name) + ".ppm"), page));
        EXPECT_EQ(page.Width, 37);
        EXPECT_EQ(page.Height, 23);
        TIEBitmap& expected = *pictures[i];
        // An alpha picture is compared with the original blended onto the same white background
        // the renderer used.
        if (c.Alpha) {
            // Rendered onto white; allow for the renderer's own rounding of the blend.
            TIEBitmap merged;
            merged.Assign(expected);
            merged.RemoveAlphaChannel(true, TRGB{255, 255, 255});
            const int d = RenderedDifference(page, merged, 0, 0, 1);
            // A negative difference fails as well as one above the limit.
            EXPECT_TRUE(d >= 0 && d <= 2) << "differs by " << d;
            continue;
        }
        const int d = RenderedDifference(page, expected, 0, 0, 1);
        EXPECT_TRUE(d >= 0 && d <= c.MaxDiff) << "differs by " << d;
    }
}

TEST_F(SvgWriter, AViewOfSeveralLayersWritesEachVisibleLayer) {
    ASSERT_TRUE(HaveTool("rsvg-convert"));
    TempDir tmp;
    TIELayerList layers;
    MakeLayerView(layers);
    TPictureIO io(layers[0].Bitmap());
    io.AttachLayers(&layers);
    ASSERT_TRUE(io.SaveToFile(tmp / "layers.svg")) << io.AbortReason();
    const std::vector<std::string> l = DocumentLines(FileText(tmp / "layers.svg"));
    ASSERT_EQ(l.size(), 6u);
    EXPECT_NE(l[0].find("viewBox=\"0 0 60 40\""), std::string::npos);
    EXPECT_EQ(l[3].rfind("<image x=\"30px\" y=\"20px\" width=\"20px\" height=\"10px\"", 0), 0u);
    EXPECT_EQ(l[3].substr(l[3].size() - 18), "  opacity=\"0.5\" />");
    EXPECT_EQ(l[4].rfind("<image x=\"5px\" y=\"25px\"", 0), 0u);
    // Converted to PPM so that ReadPNM can read the rendering back for the pixel check.
    RunShell("rsvg-convert " + Quote(tmp / "layers.svg") + " -o " + Quote(tmp / "layers.png") +
             "; /usr/bin/python3 -c \"import sys;from PIL import Image;"
             "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" " +
             Quote(tmp / "layers.png") + " " + Quote(tmp / "layers.ppm"));
    TRawImage page;
    ASSERT_TRUE(ReadPNM(tmp / "layers.ppm", page));
    ExpectLayerViewRendered(page, layers);
}

TEST_F(SvgWriter, SavesThroughTheDispatchAsUtf8Text) {
    TempDir tmp;
    TPictureIO io;
    MakeColourPicture(io.IEBitmap(), 5, 5, 1);
    // The .svg extension alone selects the SVG writer, which FileType then reports.
    ASSERT_TRUE(io.SaveToFile(tmp / "a.svg"));
    EXPECT_EQ(io.Params().FileType, ioSVG);
    const std::string text = FileText(tmp / "a.svg");
    EXPECT_EQ(text.rfind("<svg ", 0), 0u);
    // Every byte below 128 makes the text plain ASCII, which is also valid UTF-8.
    for (char c : text) ASSERT_LT(uint8_t(c), 128);
}

}  // namespace
}  // namespace tessaly
