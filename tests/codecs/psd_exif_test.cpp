// The EXIF block of a PSD document (image resource 1058) read into the EXIF fields, checked
// against exiftool's reading of the same documents.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/codec_table.h"
#include "io/picture_io.h"
#include "reference_tools.h"

namespace tessaly::testing {
namespace {

TEST(PsdExif, ResourceFillsTheExifFieldsAsExiftoolReadsThem) {
    RegisterCodecs();
    ASSERT_TRUE(HaveTool("exiftool")) << "installed by scripts/install-deps.sh";
    const std::vector<fs::path> files = {
        CorpusDir() / "psd" / "commons-imaging" / "Oregon_Scientific_DS6639_-_DSC_0307_-_small.psd",
        CorpusDir() / "psd" / "kimageformats" / "testcard_graya8.psd",
    };
    std::string cmd =
        "exiftool -T -n -Make -Model -ModifyDate -ExposureTime -FNumber -Artist "
        "-GPSAltitude -ExifImageWidth";
    for (const fs::path& f : files) cmd.append(1, ' ').append(Quote(f));
    std::vector<std::string> lines;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[1024];
        while (std::fgets(buf, sizeof buf, p)) lines.emplace_back(buf);
        ::pclose(p);
    }
    ASSERT_EQ(lines.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        std::vector<std::string> want;
        std::istringstream row(lines[i]);
        for (std::string cell; std::getline(row, cell, '\t');) {
            while (!cell.empty() && (cell.back() == '\n' || cell.back() == ' ')) cell.pop_back();
            if (cell == "-") cell.clear();
            want.push_back(cell);
        }
        ASSERT_EQ(want.size(), 8u);
        TIEBitmap picture;
        TPictureIO io(picture);
        ASSERT_TRUE(io.LoadFromFile(files[i], true)) << files[i] << io.AbortReason();
        const TIOParams& p = io.Params();
        auto number = [](double v) {
            std::ostringstream o;
            if (v >= 0) o << v;
            return o.str();
        };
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
        // The document's own resolution and thumbnail stay.
        EXPECT_EQ(p.DpiX(), i == 0 ? 72 : 300);
        EXPECT_TRUE(p.EXIF_Bitmap && !p.EXIF_Bitmap->IsEmpty());
    }
}

}  // namespace
}  // namespace tessaly::testing
