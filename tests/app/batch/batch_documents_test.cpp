// `tessaly-cli batch --format pdf|ps|svg` on JPEG, PNG and BMP sources: every document is
// accepted by an independent checker (qpdf, Ghostscript, xmllint), and a page made to the
// picture's size renders to the picture's own pixels.
#include <gtest/gtest.h>

#include <cstdlib>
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

}  // namespace
}  // namespace tessaly::test
