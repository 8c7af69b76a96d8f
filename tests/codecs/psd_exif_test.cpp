// The EXIF block of a PSD document (image resource 1058) read into the EXIF fields and written
// back, checked against exiftool's reading of the same documents.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/codec_table.h"
#include "io/picture_io.h"
#include "peer_decode.h"
#include "reference_tools.h"

namespace tessaly::testing {
namespace {

const char* const kTags[] = {"Make",    "Model",  "ModifyDate",  "ExposureTime",
                             "FNumber", "Artist", "GPSAltitude", "ExifImageWidth"};

// exiftool's numeric reading of kTags for each file, one row of cells per file ("" for a tag
// the file lacks).
std::vector<std::vector<std::string>> ExiftoolRows(const std::vector<fs::path>& Files) {
    std::string cmd = "exiftool -T -n";
    for (const char* t : kTags) cmd.append(" -").append(t);
    for (const fs::path& f : Files) cmd.append(1, ' ').append(Quote(f));
    std::vector<std::vector<std::string>> rows;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[1024];
        while (std::fgets(buf, sizeof buf, p)) {
            std::vector<std::string> cells;
            std::istringstream row(buf);
            for (std::string cell; std::getline(row, cell, '\t');) {
                while (!cell.empty() && (cell.back() == '\n' || cell.back() == ' '))
                    cell.pop_back();
                if (cell == "-") cell.clear();
                cells.push_back(cell);
            }
            rows.push_back(cells);
        }
        ::pclose(p);
    }
    return rows;
}

const std::vector<fs::path>& CameraDocuments() {
    static const std::vector<fs::path> files = {
        CorpusDir() / "psd" / "commons-imaging" / "Oregon_Scientific_DS6639_-_DSC_0307_-_small.psd",
        CorpusDir() / "psd" / "kimageformats" / "testcard_graya8.psd",
    };
    return files;
}

// The EXIF fields agree with exiftool's reading of the same file.
void ExpectFieldsAsExiftoolReads(const TIOParams& p, const std::vector<std::string>& want) {
    auto number = [](double v) {
        std::ostringstream o;
        if (v >= 0) o << v;
        return o.str();
    };
    ASSERT_EQ(want.size(), std::size(kTags));
    EXPECT_TRUE(p.EXIF_HasEXIFData);
    EXPECT_EQ(p.EXIF_Make.substr(0, want[0].size()), want[0]);
    EXPECT_EQ(p.EXIF_Model, want[1]);
    EXPECT_EQ(p.EXIF_DateTime, want[2]);
    EXPECT_NEAR(p.EXIF_ExposureTime, std::stod(want[3]), 1e-9);
    EXPECT_EQ(number(p.EXIF_FNumber), want[4]);
    EXPECT_EQ(p.EXIF_Artist, want[5]);
    if (!want[6].empty()) {
        EXPECT_EQ(number(p.EXIF_GPSAltitude), want[6]);
    }
    EXPECT_EQ(std::to_string(p.EXIF_ExifImageWidth), want[7]);
}

TEST(PsdExif, ResourceFillsTheExifFieldsAsExiftoolReadsThem) {
    RegisterCodecs();
    ASSERT_TRUE(HaveTool("exiftool")) << "installed by scripts/install-deps.sh";
    const std::vector<fs::path>& files = CameraDocuments();
    const auto rows = ExiftoolRows(files);
    ASSERT_EQ(rows.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        TIEBitmap picture;
        TPictureIO io(picture);
        ASSERT_TRUE(io.LoadFromFile(files[i], true)) << files[i] << io.AbortReason();
        ExpectFieldsAsExiftoolReads(io.Params(), rows[i]);
        // The document's own resolution and thumbnail stay.
        EXPECT_EQ(io.Params().DpiX(), i == 0 ? 72 : 300);
        EXPECT_TRUE(io.Params().EXIF_Bitmap && !io.Params().EXIF_Bitmap->IsEmpty());
    }
}

// A document saved again carries the EXIF block: exiftool reads the same tags from the copy
// as from the original, our reader fills the same fields, and Pillow still opens the copy.
// A picture without EXIF data gets no EXIF resource.
TEST(PsdExif, SavedDocumentsKeepTheirExifBlock) {
    RegisterCodecs();
    ASSERT_TRUE(HaveTool("exiftool")) << "installed by scripts/install-deps.sh";
    const std::vector<fs::path>& files = CameraDocuments();
    TTempDir tmp;
    std::vector<fs::path> copies;
    for (size_t i = 0; i < files.size(); ++i) {
        TIEBitmap picture;
        TPictureIO io(picture);
        ASSERT_TRUE(io.LoadFromFile(files[i], true)) << files[i] << io.AbortReason();
        copies.push_back(tmp.Path() / ("copy" + std::to_string(i) + ".psd"));
        ASSERT_TRUE(io.SaveToFile(copies.back())) << io.AbortReason();
    }
    const auto want = ExiftoolRows(files);
    const auto got = ExiftoolRows(copies);
    ASSERT_EQ(got.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(got[i], want[i]) << copies[i];
        TIEBitmap picture;
        TPictureIO io(picture);
        ASSERT_TRUE(io.LoadFromFile(copies[i], true)) << io.AbortReason();
        ExpectFieldsAsExiftoolReads(io.Params(), want[i]);
    }
    std::string cmd =
        "/usr/bin/python3 -c 'import sys; from PIL import Image\n"
        "for f in sys.argv[1:]: Image.open(f).load()'";
    for (const fs::path& f : copies) cmd.append(1, ' ').append(Quote(f));
    EXPECT_EQ(RunShell(cmd), 0) << "Pillow could not open a saved document";

    TIEBitmap plain;
    plain.Allocate(4, 4, ie24RGB);
    TPictureIO io(plain);
    const fs::path bare = tmp.Path() / "bare.psd";
    ASSERT_TRUE(io.SaveToFile(bare)) << io.AbortReason();
    TIEBitmap back;
    TPictureIO reread(back);
    ASSERT_TRUE(reread.LoadFromFile(bare, true)) << reread.AbortReason();
    EXPECT_FALSE(reread.Params().EXIF_HasEXIFData);
}

}  // namespace
}  // namespace tessaly::testing
