// `tessaly-cli batch --format pdf|ps|svg` on JPEG, PNG and BMP sources: every document is
// accepted by an independent checker (qpdf, Ghostscript, xmllint), and a page made to the
// picture's size renders to the picture's own pixels. Scans as PDF: sizes against img2pdf's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

int Shell(const std::string& Command) {
    const int rc = std::system(Command.c_str());
    return rc == -1 ? -1 : WEXITSTATUS(rc);
}

std::string Q(const fs::path& P) { return "'" + P.string() + "'"; }

TEST(BatchDocuments, PdfPostScriptAndSvgFromJpegPngAndBmp) {
    for (const char* tool : {"qpdf", "gs", "xmllint", "rsvg-convert"})
        ASSERT_EQ(Shell(std::string("command -v ") + tool + " >/dev/null"), 0)
            << tool << " missing: run scripts/install-deps.sh";
    TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
    TTempDir dir;
    const fs::path corpus(TESSALY_CORPUS);
    const std::vector<std::string> sources = {(corpus / "jpeg/libjpeg-turbo/testorig.jpg").string(),
                                              (corpus / "png/pngsuite/basn2c08.png").string(),
                                              (corpus / "bmp/commons-imaging/rle4.bmp").string(),
                                              (dir / "pattern.bmp").string()};
    const TRgbPicture pattern = Pattern(12, 7);
    WriteBmp24(dir / "pattern.bmp", pattern);

    for (const std::string format : {"pdf", "ps", "svg"}) {
        SCOPED_TRACE(format);
        const fs::path out = dir / format;
        fs::create_directory(out);
        // The page is the picture (PDF: no paper size; PostScript: the pattern's size).
        std::vector<std::string> args{"batch",    "--quiet",
                                      "--out",    out.string(),
                                      "--format", format,
                                      "-o",       "PDF_PaperWidth=0",
                                      "-o",       "PS_PaperWidth=12",
                                      "-o",       "PS_PaperHeight=7",
                                      "-o",       "PS_Compression=ioPS_RLE"};
        args.insert(args.end(), sources.begin(), sources.end());
        const TCliRun r = RunCli(args);
        EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
        EXPECT_EQ(r.Out, "testorig.jpg\tok\nbasn2c08.png\tok\nrle4.bmp\tok\npattern.bmp\tok\n");

        for (const char* name : {"testorig", "basn2c08", "rle4", "pattern"}) {
            const fs::path f = out / (std::string(name) + "." + format);
            ASSERT_TRUE(fs::exists(f)) << f;
            std::string check;
            if (format == "pdf")
                check = "qpdf --check " + Q(f);
            else if (format == "ps")
                check = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage " + Q(f);
            else
                check = "xmllint --noout " + Q(f);
            EXPECT_EQ(Shell(check + " >/dev/null 2>&1"), 0) << check;
        }

        const fs::path doc = out / ("pattern." + format), page = out / "pattern.ppm";
        if (format == "svg")
            Shell("rsvg-convert " + Q(doc) + " -o " + Q(out / "pattern.png"));
        else
            Shell(
                "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 -dDEVICEWIDTHPOINTS=12 "
                "-dDEVICEHEIGHTPOINTS=7 -dFIXEDMEDIA -sOutputFile=" +
                Q(page) + " " + Q(doc) + " >/dev/null 2>&1");
        const std::optional<TRgbPicture> back =
            DecodeWithPillow(format == "svg" ? out / "pattern.png" : page);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Width, 12);
        EXPECT_EQ(back->Height, 7);
        EXPECT_EQ(back->Rgb, pattern.Rgb);
    }
}

TEST(BatchDocuments, ScansGivePdfsAsSmallAsImg2pdfsThatRenderToTheirPixels) {
    // img2pdf stores a picture in the smallest lossless form PDF offers; our PDFs of the same
    // scans stay within a tenth of its size, and poppler draws them with the source's pixels
    // as Pillow decodes them. Grey scans (Picoawards is an RGB file of grey pixels) are
    // stored with one sample per pixel.
    for (const char* tool : {"img2pdf", "pdftoppm", "pdfimages"})
        ASSERT_EQ(Shell(std::string("command -v ") + tool + " >/dev/null"), 0)
            << tool << " missing: run scripts/install-deps.sh";
    TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
    struct TScan {
        const char* Path;
        const char* Color;  // pdfimages' "color" column
    };
    const TScan scans[] = {{"tiff/exif-samples/Picoawards.tiff", "gray"},
                           {"tiff/libtiff/minisblack-1c-8b.tiff", "gray"},
                           {"tiff/libtiff/rgb-3c-8b.tiff", "rgb"}};
    TTempDir dir;
    const fs::path corpus(TESSALY_CORPUS);
    // The page is the picture, one point per pixel, so that a render shows each pixel whole.
    std::vector<std::string> args{"batch",    "--quiet", "--out", dir.Path().string(),
                                  "--format", "pdf",     "-o",    "PDF_PaperWidth=0"};
    for (const TScan& scan : scans) args.push_back((corpus / scan.Path).string());
    const TCliRun r = RunCli(args);
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;

    for (const TScan& scan : scans) {
        SCOPED_TRACE(scan.Path);
        const fs::path source = corpus / scan.Path;
        const std::string stem = source.stem().string();
        const fs::path ours = dir / (stem + ".pdf"), theirs = dir / (stem + ".img2pdf.pdf");
        ASSERT_EQ(Shell("img2pdf -o " + Q(theirs) + " " + Q(source) + " && pdftoppm -r 288 " +
                        "-singlefile " + Q(ours) + " " + Q(dir / stem) + " && pdfimages -list " +
                        Q(ours) + " >" + Q(dir / (stem + ".list"))),
                  0);
        EXPECT_LE(double(fs::file_size(ours)), 1.1 * double(fs::file_size(theirs)))
            << fs::file_size(ours) << " bytes against img2pdf's " << fs::file_size(theirs);

        // pdfimages -list: a header of two lines, then "page num type width height color ...".
        std::istringstream list(ReadBytes(dir / (stem + ".list")));
        std::string line;
        for (int i = 0; i < 3; ++i) std::getline(list, line);
        std::istringstream columns(line);
        const std::vector<std::string> image{std::istream_iterator<std::string>(columns), {}};
        ASSERT_GT(image.size(), 5u) << line;
        EXPECT_EQ(image[2] + " " + image[5], std::string("image ") + scan.Color);

        // Four device pixels a side per picture pixel: the centre one shows it unblended.
        const std::optional<TRgbPicture> want = DecodeWithPillow(source);
        const std::optional<TRgbPicture> page = DecodeWithPillow(dir / (stem + ".ppm"));
        ASSERT_TRUE(want && page);
        ASSERT_EQ(page->Width, 4 * want->Width);
        ASSERT_EQ(page->Height, 4 * want->Height);
        int worst = 0;
        for (int y = 0; y < want->Height; ++y)
            for (int x = 0; x < want->Width; ++x)
                for (int c = 0; c < 3; ++c) {
                    const size_t at = (size_t(4 * y + 2) * size_t(page->Width) + size_t(4 * x + 2));
                    const int got = page->Rgb[3 * at + size_t(c)];
                    const int expected =
                        want->Rgb[3 * (size_t(y) * size_t(want->Width) + size_t(x)) + size_t(c)];
                    worst = std::max(worst, std::abs(got - expected));
                }
        EXPECT_EQ(worst, 0);
    }
}

}  // namespace
}  // namespace tessaly::test
