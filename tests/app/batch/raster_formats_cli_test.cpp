// The simple raster formats in the batch beyond choosing and keeping them (in
// batch_formats_test.cpp): WBMP from WBMP, the pages of a DCX, and scanned TIFFs to JPEG;
// outputs checked with netpbm's and ImageMagick's independent readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace tessaly::test {
namespace {

// Width and height of a file as ImageMagick reads it; -1 x -1 when it fails.
std::pair<int, int> MagickSize(const std::filesystem::path& Path) {
    const std::string cmd =
        "/usr/bin/convert '" + Path.string() + "[0]' -format '%w %h' info: 2>/dev/null";
    std::pair<int, int> size{-1, -1};
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%d %d", &size.first, &size.second) != 2) size = {-1, -1};
        ::pclose(p);
    }
    return size;
}

class RasterFormatsCli : public TBatchTest {
  protected:
    std::filesystem::path Corpus(const std::string& Rel) {
        return std::filesystem::path(TESSALY_CORPUS) / Rel;
    }
};

// A WBMP converted to WBMP, beside a picture that is not one: both rows ok, each at its size.
TEST_F(RasterFormatsCli, WbmpToWbmp) {
    WriteBmp24(fIn / "photo.bmp", Pattern(300, 90));
    const auto wbmp = Corpus("wbmp/qt/qt-logo-small.wbmp");
    TCliRun r = Batch({"--format", "wbmp"}, {fIn / "photo.bmp", wbmp});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "photo.bmp\tok\nqt-logo-small.wbmp\tok\n");
    EXPECT_EQ(NetpbmSize("wbmptopbm", fOut / "photo.wbmp"), std::make_pair(300, 90));
    EXPECT_EQ(NetpbmSize("wbmptopbm", fOut / "qt-logo-small.wbmp"), std::make_pair(123, 103));
}

// A DCX of two pages of different sizes: the page by -i, and kept as a one-page DCX.
TEST_F(RasterFormatsCli, DcxPages) {
    const std::string a = ReadBytes(Corpus("pcx/kimageformats/rgb.pcx"));
    const std::string b = ReadBytes(Corpus("pcx/kimageformats/16color.pcx"));
    std::string dcx = std::string("\xB1\x68\xDE\x3A", 4);
    for (uint32_t v : {16u, uint32_t(16 + a.size()), 0u})
        for (int k = 0; k < 4; ++k) dcx += char(v >> (8 * k));
    WriteBytes(fIn / "pages.dcx", dcx + a + b);
    TCliRun r = RunCli({"info", "-i", "DCX_ImageIndex=1", (fIn / "pages.dcx").string()});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("Width=200\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("ImageCount=2\n"), std::string::npos) << r.Out;

    r = Batch({"-i", "DCX_ImageIndex=1"}, {fIn / "pages.dcx"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "pages.dcx\tok\n");
    // The page loaded is a 16-colour picture, so it is kept at 4 bits, which Pillow does not
    // read.
    EXPECT_EQ(MagickSize(fOut / "pages.dcx"), std::make_pair(200, 168));
}

// Scanned and camera TIFFs (a G4 fax page, tiled LZW colour, JPEG-in-TIFF in strips and in
// the old-style form) go to JPEG with rows "ok" and their own sizes.
TEST_F(RasterFormatsCli, ScannedTiffsToJpeg) {
    const std::vector<std::pair<std::string, std::pair<int, int>>> kFiles = {
        {"tiff/image-rs/fax4.tiff", {460, 307}},
        {"tiff/commons-imaging/11/BlueMarble_GeoTIFF_LZW_NoPredictor_Tiled.tif", {360, 180}},
        {"tiff/pillow/tiff_strip_ycbcr_jpeg_2x2_sampling.tif", {480, 360}},
        {"tiff/libtiff/ojpeg_chewey_subsamp21_multi_strip.tiff", {392, 575}},
    };
    std::vector<std::filesystem::path> files;
    std::string rows;
    for (const auto& [rel, size] : kFiles) {
        files.push_back(Corpus(rel));
        rows += files.back().filename().string() + "\tok\n";
    }
    const TCliRun r = Batch({"--format", "jpg"}, files);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, rows);
    for (size_t i = 0; i < files.size(); ++i) {
        const auto out = fOut / files[i].filename().replace_extension(".jpg");
        EXPECT_EQ(MagickSize(out), kFiles[i].second) << out;
    }
}

}  // namespace
}  // namespace tessaly::test
