// Pictures turned upright on load by the orientation their files record, in every format
// that records one beside JPEG (whose corpus photos the command-line tests cover): TIFF's
// tag, PNG's eXIf chunk, WebP's EXIF chunk; and HEIF, whose container transformations are
// what turns it, never its EXIF orientation. Fixtures are made here with ImageMagick,
// exiftool, cwebp and heif-enc; the references are ImageMagick's -auto-orient for TIFF,
// Pillow's exif_transpose for PNG and WebP, and heif-convert for HEIF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/codec_table.h"
#include "io/picture_io.h"
#include "peer_decode.h"
#include "reference_tools.h"

namespace tessaly::testing {
namespace {

class OrientationOnLoad : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterCodecs(); }
    void SetUp() override {
        for (const char* tool : {"convert", "exiftool", "cwebp", "heif-enc", "heif-convert"})
            ASSERT_TRUE(HaveTool(tool)) << tool << " is installed by scripts/install-deps.sh";
    }
    int Sh(const std::string& Command) {
        return RunShell("cd " + Quote(fDir.Path()) + " && " + Command);
    }
    TempDir fDir;
};

TEST_F(OrientationOnLoad, TiffPngWebpTurnAsTheReferencesAndHeifByItsContainerOnly) {
    // A 30 x 20 source, not symmetric in any direction.
    ASSERT_EQ(Sh("convert -size 30x20 gradient:red-blue \\( -size 30x20 gradient:black-lime "
                 "-rotate 90 -resize 30x20! \\) -compose plus -composite -fill white -draw "
                 "'rectangle 2,2 9,5' base.png"),
              0);
    struct Case {
        std::string file, reference;
        int stored;  // the orientation written into the file
    };
    std::vector<Case> cases;
    std::string pillow = "from PIL import Image, ImageOps\n";
    for (int o : {2, 3, 5, 6, 7, 8}) {
        const std::string n = std::to_string(o);
        // cwebp takes the EXIF block from a JPEG source.
        ASSERT_EQ(Sh("convert base.png t" + n + ".tif && cp base.png p" + n + ".png && " +
                     "convert base.png j" + n + ".jpg && exiftool -q -q -overwrite_original " +
                     "-Orientation#=" + n + " t" + n + ".tif p" + n + ".png j" + n + ".jpg && " +
                     "convert t" + n + ".tif -auto-orient rt" + n + ".png && cwebp -quiet " +
                     "-lossless j" + n + ".jpg -metadata exif -o w" + n + ".webp"),
                  0);
        cases.push_back({"t" + n + ".tif", "rt" + n + ".png", o});
        cases.push_back({"p" + n + ".png", "rp" + n + ".png", o});
        cases.push_back({"w" + n + ".webp", "rw" + n + ".png", o});
        for (const char* k : {"p", "w"})
            pillow += std::string("ImageOps.exif_transpose(Image.open('") + k + n +
                      (k[0] == 'p' ? ".png" : ".webp") + "')).save('r" + k + n + ".png')\n";
    }
    WriteFileBytes(fDir / "ref.py", std::vector<uint8_t>(pillow.begin(), pillow.end()));
    ASSERT_EQ(Sh("/usr/bin/python3 ref.py"), 0);
    // Transparency turns with the picture (a TIFF reader hands it over as a mask).
    ASSERT_EQ(Sh("convert base.png -alpha set -channel A -fx 'i/w' +channel ta6.tif && "
                 "exiftool -q -q -overwrite_original -Orientation#=6 ta6.tif && "
                 "convert ta6.tif -auto-orient rta6.png"),
              0);
    cases.push_back({"ta6.tif", "rta6.png", 6});
    // HEIF: the coded picture stays as heif-enc stored it, whatever its EXIF says.
    ASSERT_EQ(Sh("cp t6.tif h.tif && convert p6.png h.jpg && exiftool -q -q -overwrite_original "
                 "-Orientation#=6 h.jpg && heif-enc -q 95 h.jpg -o h6.heic && heif-convert "
                 "h6.heic rh6.png >/dev/null"),
              0);
    cases.push_back({"h6.heic", "rh6.png", 1});

    std::vector<std::pair<std::string, std::string>> refs;
    for (const Case& c : cases) refs.push_back({"", (fDir / c.reference).string()});
    const TPeerDecodes peers = DecodeWithPeers(refs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ASSERT_TRUE(peers.Pillow[i]) << c.reference;
        for (bool adjust : {true, false}) {
            TIEBitmap picture;
            TPictureIO io(picture);
            io.Params().SetEnableAdjustOrientation(adjust);
            ASSERT_TRUE(io.LoadFromFile(fDir / c.file, true)) << c.file << ": " << io.AbortReason();
            const bool swapped = adjust && c.stored >= 5;
            EXPECT_EQ(picture.Width(), swapped ? 20 : 30) << c.file << " adjust " << adjust;
            EXPECT_EQ(io.Params().Width, picture.Width()) << c.file;
            if (c.file == "ta6.tif") {
                EXPECT_TRUE(picture.HasAlphaChannel());
            }
            if (adjust) {
                EXPECT_EQ(ComparePixels(picture, *peers.Pillow[i], 0), "") << c.file;
                EXPECT_EQ(io.Params().EXIF_Orientation(), 1) << c.file;
            } else {
                EXPECT_EQ(io.Params().EXIF_Orientation(), c.stored) << c.file;
            }
            if (c.file[0] != 't') {
                EXPECT_TRUE(io.Params().EXIF_HasEXIFData) << c.file;
            }
        }
    }
}

}  // namespace
}  // namespace tessaly::testing
