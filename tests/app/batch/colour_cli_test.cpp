// Conversion to sRGB through `tessaly-cli batch --colour srgb`, against ImageMagick's
// `-profile sRGB.icc` (Little CMS behind another program): corpus photos tagged with other RGB
// profiles (Adobe RGB attached with exiftool from icc-profiles-free, a "Generic RGB" and a
// "TIFF RGB" one as their cameras or editors wrote them) match within 2 levels and carry an
// sRGB profile; a CMYK JPEG without a profile comes out as sRGB through the press profile;
// an untagged RGB picture keeps its bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const fs::path kJpeg = fs::path(TESSALY_CORPUS) / "jpeg";
const fs::path kProfiles = "/usr/share/color/icc";

int Sh(const std::string& Command) { return std::system(Command.c_str()); }

class Colour : public TBatchTest {
  protected:
    void SetUp() override {
        TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
        TESSALY_REQUIRE_TOOL(Sh("command -v convert >/dev/null") == 0, "ImageMagick");
        TESSALY_REQUIRE_TOOL(Sh("command -v exiftool >/dev/null") == 0, "exiftool");
        TESSALY_REQUIRE_TOOL(fs::exists(kProfiles / "sRGB.icc"), "icc-profiles-free");
        if (!fs::exists(kJpeg / "image-rs" / "portrait_2.jpg")) GTEST_SKIP() << "corpus missing";
        TBatchTest::SetUp();
    }
};

TEST_F(Colour, TaggedPhotosMatchImageMagicksConversion) {
    fs::copy_file(kJpeg / "exif-samples" / "camera" / "Canon_PowerShot_S40.jpg",
                  fIn / "adobe.jpg");
    ASSERT_EQ(Sh("exiftool -q -q -overwrite_original '-ICC_Profile<=" +
                 (kProfiles / "compatibleWithAdobeRGB1998.icc").string() + "' '" +
                 (fIn / "adobe.jpg").string() + "'"),
              0);
    fs::copy_file(kJpeg / "image-rs" / "portrait_2.jpg", fIn / "generic.jpg");
    fs::copy_file(kJpeg / "pillow" / "icc_profile_big.jpg", fIn / "tiffrgb.jpg");
    // A PNG keeps the Adobe RGB profile the JPEG had: the conversion does not depend on the
    // reader.
    ASSERT_EQ(BatchInto(fDir / "png", {"--format", "png", "--keep-orientation"}, {"adobe.jpg"})
                  .Status,
              0);
    fs::copy_file(fDir / "png" / "adobe.png", fIn / "adobe-png.png");
    const std::vector<fs::path> files{"adobe.jpg", "generic.jpg", "tiffrgb.jpg", "adobe-png.png"};
    TCliRun r = Batch({"--colour", "srgb", "--format", "png", "--keep-orientation"}, files);
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const fs::path& f : files) {
        const fs::path reference = fDir / (f.stem().string() + "-im.png");
        ASSERT_EQ(Sh("convert '" + (fIn / f).string() + "' -profile '" +
                     (kProfiles / "sRGB.icc").string() + "' '" + reference.string() + "'"),
                  0);
    }
    const std::string script = "base = '" + fDir.Path().string() + "'\n" + R"(
import subprocess
import numpy as np
from PIL import Image
bad = []
for name in ('adobe', 'generic', 'tiffrgb', 'adobe-png'):
    ours = np.asarray(Image.open(base + '/out/' + name + '.png').convert('RGB'), dtype=int)
    theirs = np.asarray(Image.open(base + '/' + name + '-im.png').convert('RGB'), dtype=int)
    source = np.asarray(Image.open(base + '/in/' + name + ('.png' if name.endswith('png') else '.jpg')).convert('RGB'), dtype=int)
    if ours.shape != theirs.shape:
        bad.append('%s: sizes %s %s' % (name, ours.shape, theirs.shape)); continue
    if np.abs(ours - theirs).max() > 2:
        bad.append('%s: differs by %d' % (name, np.abs(ours - theirs).max()))
    if np.abs(source - theirs).max() <= 2:
        bad.append('%s: the profile changes nothing, a weak case' % name)
    desc = subprocess.run(['exiftool', '-s3', '-ProfileDescription', base + '/out/' + name + '.png'],
                          capture_output=True, text=True).stdout.strip()
    if desc != 'sRGB IEC61966-2.1':
        bad.append('%s: profile %r' % (name, desc))
print('\n'.join(bad) if bad else 'OK')
)";
    EXPECT_EQ(RunPython(fDir, script), "OK\n");
}

TEST_F(Colour, CmykComesOutAsSrgbAndUntaggedRgbStays) {
    fs::copy_file(kJpeg / "jpegsuite" / "baseline" / "32x32x8_cmyk.jpg", fIn / "cmyk.jpg");
    WriteBmp24(fIn / "plain.bmp", Pattern(24, 16));
    TCliRun r = Batch({"--colour", "srgb"}, {"cmyk.jpg", "plain.bmp"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    ASSERT_EQ(BatchInto(fDir / "kept", {}, {"plain.bmp"}).Status, 0);
    EXPECT_EQ(ReadBytes(fOut / "plain.bmp"), ReadBytes(fDir / "kept" / "plain.bmp"));
    const std::string script = "out = '" + fOut.string() + "'\n" + R"(
import subprocess
from PIL import Image
im = Image.open(out + '/cmyk.jpg')
desc = subprocess.run(['exiftool', '-s3', '-ProfileDescription', out + '/cmyk.jpg'],
                      capture_output=True, text=True).stdout.strip()
print(im.mode, desc)
)";
    EXPECT_EQ(RunPython(fDir, script), "RGB sRGB IEC61966-2.1\n");
}

TEST_F(Colour, UnknownChoiceIsAUsageError) {
    WriteBmp24(fIn / "plain.bmp", Pattern(4, 4));
    TCliRun r = Batch({"--colour", "cmyk"}, {"plain.bmp"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("--colour"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("cmyk"), std::string::npos) << r.Err;
    EXPECT_TRUE(FolderNames(fOut).empty());
}

}  // namespace
}  // namespace tessaly::test
