// Phone and camera photos through the command line: pictures turned upright by their
// recorded orientation (the default; --keep-orientation saves them as stored), and metadata
// kept, stripped or stripped of the location (--metadata), checked with Pillow and exiftool
// over camera files of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = TESSALY_CORPUS;

class PhonePhotos : public TBatchTest {
  protected:
    void SetUp() override {
        TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
        ASSERT_EQ(std::system("command -v exiftool >/dev/null"), 0)
            << "exiftool is installed by scripts/install-deps.sh";
        TBatchTest::SetUp();
    }
};

// The corpus's photos stored with each orientation 0 to 8 (0 being no valid value).
std::vector<fs::path> OrientationPhotos() {
    const fs::path dir = kCorpus / "jpeg" / "exif-orientation-examples";
    std::vector<fs::path> files;
    for (int i = 0; i <= 8; ++i) files.push_back(dir / ("Landscape_" + std::to_string(i) + ".jpg"));
    for (int i : {1, 6, 8}) files.push_back(dir / ("Portrait_" + std::to_string(i) + ".jpg"));
    return files;
}

TEST_F(PhonePhotos, AutoOrientGivesWhatPillowTransposes) {
    const std::vector<fs::path> files = OrientationPhotos();
    ASSERT_EQ(BatchInto(fDir / "png", {"--auto-orient", "--format", "png"}, files).Status, 0);
    ASSERT_EQ(BatchInto(fDir / "jpg", {"--auto-orient", "--format", "jpg"}, files).Status, 0);
    ASSERT_EQ(BatchInto(fDir / "plain", {"--keep-orientation", "--format", "jpg"}, files).Status,
              0);
    // Turning upright is the default: the same files as with --auto-orient.
    ASSERT_EQ(BatchInto(fDir / "default", {"--format", "png"}, files).Status, 0);
    for (const fs::path& f : files) {
        const std::string png = f.stem().string() + ".png";
        EXPECT_TRUE(ReadBytes(fDir / "default" / png) == ReadBytes(fDir / "png" / png)) << png;
    }

    // Pixels: exactly Pillow's decode turned by its own reading of the orientation. The
    // saved EXIF says 1 (the invalid 0 stays, it turns nothing), other tags as they were;
    // with --keep-orientation the pictures keep their stored size and orientation.
    std::string script =
        "import json, os, subprocess, sys\n"
        "from PIL import Image, ImageOps\n"
        "import numpy as np\n"
        "out = "
        "'" +
        fDir.Path().string() +
        "'\n"
        "files = sys.argv[1:] or "
        "[";
    for (const fs::path& f : files) script += "'" + f.string() + "',";
    script += R"(]
def tags(paths):
    j = json.loads(subprocess.run(['exiftool', '-j', '-n', '-G1', '-a', '-x', 'File:all',
        '-x', 'System:all', '-x', 'ExifTool:all', '-x', 'Composite:all', '-x', 'JFIF:all']
        + paths, capture_output=True, text=True).stdout)
    return {os.path.basename(d['SourceFile']): d for d in j}
src = tags(files)
turned = tags([os.path.join(out, 'jpg', os.path.basename(f)) for f in files])
plain = tags([os.path.join(out, 'plain', os.path.basename(f)) for f in files])
bad = []
for f in files:
    name = os.path.basename(f)
    want = np.asarray(ImageOps.exif_transpose(Image.open(f)).convert('RGB'))
    got = np.asarray(Image.open(os.path.join(out, 'png', name[:-4] + '.png')).convert('RGB'))
    if want.shape != got.shape or (want != got).any(): bad.append(name + ': pixels differ')
    o = src[name].get('IFD0:Orientation')
    if turned[name].get('IFD0:Orientation') != (1 if o in range(1, 9) else o):
        bad.append(name + ': orientation %s' % turned[name].get('IFD0:Orientation'))
    for d, what in ((turned, 'turned'), (plain, 'plain')):
        for k, v in src[name].items():
            if k not in ('SourceFile', 'IFD0:Orientation') and d[name].get(k) != v:
                bad.append('%s %s: %s %s != %s' % (name, what, k, d[name].get(k), v))
    if plain[name].get('IFD0:Orientation') != o: bad.append(name + ': plain orientation changed')
    size = Image.open(os.path.join(out, 'plain', name)).size
    if size != Image.open(f).size: bad.append(name + ': plain size %s' % (size,))
print('\n'.join(bad) if bad else 'OK')
)";
    EXPECT_EQ(RunPython(fDir, script), "OK\n");
}

// The size rules apply to the upright picture, whether the rows would stream or not.
TEST_F(PhonePhotos, SizeRulesSeeTheTurnedPicture) {
    const fs::path dir = kCorpus / "jpeg" / "exif-orientation-examples";
    for (const char* mode : {"--quiet", "--fast"}) {
        const fs::path out = fDir / (std::string("small") + mode);
        ASSERT_EQ(
            BatchInto(out, {mode, "--auto-orient", "--shrink", "--width", "300", "--height", "200"},
                      {dir / "Portrait_6.jpg", dir / "Landscape_8.jpg"})
                .Status,
            0);
        std::optional<TRgbPicture> portrait = DecodeWithPillow(out / "Portrait_6.jpg");
        std::optional<TRgbPicture> landscape = DecodeWithPillow(out / "Landscape_8.jpg");
        ASSERT_TRUE(portrait && landscape);
        EXPECT_EQ(std::make_pair(portrait->Width, portrait->Height), std::make_pair(133, 200));
        EXPECT_EQ(std::make_pair(landscape->Width, landscape->Height), std::make_pair(300, 200));
    }
}

// A folder of phone AVIFs (8 and 10 bits, one turned by its container, one with alpha)
// converts in one batch, to AVIF and to JPEG: every row ok, every picture upright within the
// box, and avifdec decodes what was written.
TEST_F(PhonePhotos, AFolderOfAvifsConvertsInOneBatch) {
    const fs::path in = fDir / "in";
    fs::create_directories(in);
    const fs::path photo = kCorpus / "photos" / "Oppo_R7_Plus.jpg";
    // The phone's portrait photo at 600 x 800, opaque and with an alpha ramp.
    const std::string make =
        "cd '" + in.string() + "' && convert '" + photo.string() +
        "' -resize 600x o.png && convert o.png -alpha set -channel A -fx i/w png32:a.png && "
        "avifenc -s 9 -d 8 o.png a8.avif && avifenc -s 9 -d 10 o.png a10.avif && "
        "avifenc -s 9 --irot 1 o.png turned.avif && avifenc -s 9 a.png alpha.avif && "
        "rm o.png a.png";
    ASSERT_EQ(std::system(("(" + make + ") >/dev/null").c_str()), 0);
    std::vector<fs::path> files;
    for (const char* name : {"a8.avif", "a10.avif", "turned.avif", "alpha.avif"})
        files.push_back(in / name);
    for (const char* format : {"avif", "jpg"}) {
        TCliRun r = BatchInto(fDir / format,
                              {"--format", format, "--shrink", "--width", "400", "--height", "300",
                               "-o", "AVIF_Speed=9"},
                              files);
        ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
        EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 4) << r.Out;
    }
    const std::string script = "out = '" + fDir.Path().string() + "'\n" + R"(
import os, subprocess
from PIL import Image
bad = []
for name in ['a8', 'a10', 'turned', 'alpha']:
    avif = os.path.join(out, 'avif', name + '.avif')
    png = os.path.join(out, name + '.png')
    if subprocess.run(['avifdec', avif, png], capture_output=True).returncode != 0:
        bad.append(name + ': avifdec fails'); continue
    a, j = Image.open(png), Image.open(os.path.join(out, 'jpg', name + '.jpg'))
    if a.size != j.size: bad.append('%s: %s against %s' % (name, a.size, j.size))
    w, h = a.size
    if w > 400 or h > 300 or max(w / 400, h / 300) < 0.99: bad.append('%s: %s' % (name, a.size))
    if (w > h) != (name == 'turned'): bad.append(name + ': not upright')
    if (a.mode == 'RGBA') != (name == 'alpha'): bad.append(name + ': ' + a.mode)
print('\n'.join(bad) if bad else 'OK')
)";
    EXPECT_EQ(RunPython(fDir, script), "OK\n");
}

TEST_F(PhonePhotos, MetadataKeepStripAndStripGPS) {
    // Camera and phone photos with GPS data, and camera photos with an ICC profile.
    const std::vector<fs::path> files = {
        kCorpus / "jpeg" / "exif-samples" / "gps" / "DSCN0010.jpg",
        kCorpus / "photos" / "Oppo_R7_Plus.jpg",
        kCorpus / "photos" / "Samsung_SM-G935L_Galaxy_S7_Edge_.jpg",
        kCorpus / "jpeg" / "pillow" / "exif_gps.jpg",
        kCorpus / "jpeg" / "commons-imaging" / "2024-04-30_G012.JPG",
        kCorpus / "jpeg" / "exif-samples" / "camera" / "Canon_40D.jpg",
        kCorpus / "photos" / "Issue_266.jpg",
    };
    for (const char* choice : {"keep", "strip", "strip-gps"})
        ASSERT_EQ(BatchInto(fDir / choice, {"--metadata", choice}, files).Status, 0) << choice;
    TCliRun bad = BatchInto(fDir / "x", {"--metadata", "some"}, files);
    EXPECT_EQ(bad.Status, 2);
    EXPECT_NE(bad.Err.find("strip-gps"), std::string::npos) << bad.Err;

    const std::string script = "out = '" + fDir.Path().string() + "'\n" + R"(
import json, os, subprocess
def tags(folder):
    j = json.loads(subprocess.run(['exiftool', '-j', '-n', '-G1', '-a', '-x', 'File:all',
        '-x', 'System:all', '-x', 'ExifTool:all', '-x', 'Composite:all',
        os.path.join(out, folder)], capture_output=True, text=True).stdout)
    return {os.path.basename(d['SourceFile']): d for d in j}
keep, strip, nogps = tags('keep'), tags('strip'), tags('strip-gps')
bad = [] if len(keep) == len(strip) == len(nogps) == 7 else ['not every file was written']
for name, k in keep.items():
    if not any(t.startswith('GPS:') for t in k) and name != 'Canon_40D.jpg' and \
            name != 'Issue_266.jpg':
        bad.append(name + ': the kept file has no GPS tags')
    # Nothing of EXIF, XMP, IPTC, Photoshop resources, comments or maker notes is left;
    # the profile is.
    groups = {t.split(':')[0] for t in strip[name] if ':' in t}
    left = groups - {'JFIF', 'ICC_Profile', 'ICC-header', 'ICC-view', 'ICC-meas', 'ICC-chrm'}
    if left: bad.append(name + ': strip left ' + ','.join(sorted(left)))
    if any(t.startswith('ICC') for t in k) != any(t.startswith('ICC') for t in strip[name]):
        bad.append(name + ': strip changed the ICC profile')
    # strip-gps: no GPS tag, every other tag as kept.
    g = nogps[name]
    if any(t.startswith('GPS:') for t in g): bad.append(name + ': GPS tags left')
    for t, v in k.items():
        if not t.startswith('GPS:') and t != 'SourceFile' and g.get(t) != v:
            bad.append('%s: %s %s != %s' % (name, t, g.get(t), v))
    for t in g:
        if t not in k: bad.append('%s: %s appeared' % (name, t))
print('\n'.join(bad) if bad else 'OK')
)";
    EXPECT_EQ(RunPython(fDir, script), "OK\n");
}

// An EXIF field edited on the command line rebuilds the EXIF segment from the fields: with
// --metadata strip-gps the rebuilt segment has no GPS directory either. A block too large for
// a JPEG segment is left out; the file is still saved, its row says "ok" and the warning goes
// to standard error and into the report.
TEST_F(PhonePhotos, EditedExifIsRebuiltAndOversizedExifIsReported) {
    const std::vector<fs::path> gps = {
        kCorpus / "photos" / "Oppo_R7_Plus.jpg",
        kCorpus / "photos" / "Samsung_SM-G935L_Galaxy_S7_Edge_.jpg",
    };
    TCliRun r = BatchInto(fDir / "gps",
                          {"-i", "JPEG_Scale=ioJPEG_EIGHTH", "--metadata", "strip-gps", "-o",
                           "EXIF_Artist=Tessaly Test"},
                          gps);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");

    const fs::path nikon = kCorpus / "photos" / "Nikon_D90.jpg";
    r = BatchInto(fDir / "big",
                  {"-i", "JPEG_Scale=ioJPEG_EIGHTH", "-o", "EXIF_Artist=" + std::string(70000, 'a'),
                   "--report", (fDir / "r.jsonl").string()},
                  {nikon});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "Nikon_D90.jpg\tok\n");
    EXPECT_EQ(r.Err.rfind("Nikon_D90.jpg: Warnung: EXIF-Daten weggelassen: ", 0), 0u) << r.Err;

    const std::string script = "out = '" + fDir.Path().string() + "'\n" + R"(
import json, os, subprocess
def tags(folder):
    j = json.loads(subprocess.run(['exiftool', '-j', '-G1', '-a', os.path.join(out, folder)],
        capture_output=True, text=True).stdout)
    return {os.path.basename(d['SourceFile']): d for d in j}
bad = []
for name, t in tags('gps').items():
    if any(k.startswith('GPS:') for k in t): bad.append(name + ': GPS tags left')
    if t.get('IFD0:Artist') != 'Tessaly Test': bad.append(name + ': artist %r' % t.get('IFD0:Artist'))
    if 'IFD0:Make' not in t: bad.append(name + ': no EXIF')
big = tags('big')['Nikon_D90.jpg']
if any(k.startswith(('IFD0:', 'ExifIFD:')) for k in big): bad.append('oversized EXIF written')
rec = json.loads(open(os.path.join(out, 'r.jsonl')).read())
if rec['row'] != 'ok' or len(rec['warnings']) != 1 or 'EXIF' not in rec['warnings'][0]:
    bad.append('report: %r' % rec)
print('\n'.join(bad) if bad else 'OK')
)";
    EXPECT_EQ(RunPython(fDir, script), "OK\n");
}

}  // namespace
}  // namespace tessaly::test
