// Metadata on its way through the command line into every output format, read back with
// exiftool: what a format's descriptor says it carries arrives (EXIF, ICC profile, XMP), the
// EXIF pixel dimensions state the saved size, exiftool -validate finds nothing the source did
// not have, and what a format cannot carry is said once per run. A phone photo stored on its
// side comes out upright, sized as the upright picture, with its EXIF saying so.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/batch/output_formats.h"
#include "cli_harness.h"
#include "codecs/codec_table.h"
#include "io/codec_table.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = TESSALY_CORPUS;

int Sh(const std::string& Command) { return std::system(Command.c_str()); }

class MetadataTravel : public TBatchTest {
  protected:
    static void SetUpTestSuite() { RegisterCodecs(); }
    void SetUp() override {
        TESSALY_REQUIRE_TOOL(HavePillow(), "Pillow (python3-pil)");
        TESSALY_REQUIRE_TOOL(Sh("command -v exiftool >/dev/null") == 0, "exiftool");
        TBatchTest::SetUp();
    }
};

// The portrait photo stored lying on its side (orientation 6), given a camera's sRGB profile.
TEST_F(MetadataTravel, PortraitPhotoComesOutUprightWithItsExifAndProfile) {
    const fs::path photo = fDir / "Portrait_6.jpg";
    fs::copy_file(kCorpus / "jpeg" / "exif-orientation-examples" / "Portrait_6.jpg", photo);
    const fs::path camera = kCorpus / "jpeg" / "exif-samples" / "camera" / "Canon_40D.jpg";
    const std::string icc = (fDir / "p.icc").string();
    ASSERT_EQ(Sh("exiftool -q -q -b -ICC_Profile '" + camera.string() + "' > '" + icc +
                 "' && exiftool -q -q -overwrite_original '-ICC_Profile<=" + icc + "' '" +
                 photo.string() + "'"),
              0);
    const std::vector<std::string> box{"--format", "png",      "--shrink", "--width",
                                       "1600",     "--height", "1200"};
    ASSERT_EQ(BatchInto(fDir / "upright", box, {photo}).Status, 0);
    std::vector<std::string> keep = box;
    keep.push_back("--keep-orientation");
    ASSERT_EQ(BatchInto(fDir / "stored", keep, {photo}).Status, 0);

    const std::string script = "out = '" + fDir.Path().string() + "'\n" + R"(
import json, subprocess
from PIL import Image
def tags(f):
    return json.loads(subprocess.run(['exiftool', '-j', '-n', '-G1', '-a', f],
                                     capture_output=True, text=True).stdout)[0]
bad = []
for folder, size, orientation in (('upright', (800, 1200), 1), ('stored', (1600, 1067), 6)):
    f = out + '/' + folder + '/Portrait_6.png'
    if Image.open(f).size != size: bad.append('%s: size %s' % (folder, Image.open(f).size))
    t = tags(f)
    if t.get('IFD0:Orientation') != orientation:
        bad.append('%s: orientation %s' % (folder, t.get('IFD0:Orientation')))
    if t.get('ICC_Profile:ProfileDescription') != 'sRGB IEC61966-2.1':
        bad.append('%s: profile %s' % (folder, t.get('ICC_Profile:ProfileDescription')))
    # The eXIf chunk comes before the picture data, where viewers look for it.
    data = open(f, 'rb').read()
    if not 0 < data.find(b'eXIf') < data.find(b'IDAT'): bad.append(folder + ': eXIf not before IDAT')
print('\n'.join(bad) if bad else 'OK')
)";
    EXPECT_EQ(RunPython(fDir, script), "OK\n");
}

// A camera photo (EXIF with a thumbnail and the pixel dimensions, an sRGB profile) given an
// XMP packet, shrunk into every output format the batch offers. Each format's descriptor says
// what it carries; exiftool must find exactly that, and no validation warning the source did
// not have.
TEST_F(MetadataTravel, EveryWriterCarriesWhatItsDescriptorSays) {
    const fs::path photo = fDir / "camera.jpg";
    fs::copy_file(kCorpus / "jpeg" / "exif-samples" / "camera" / "Canon_40D.jpg", photo);
    ASSERT_EQ(
        Sh("exiftool -q -q -overwrite_original -XMP-dc:Title=Tessaly '" + photo.string() + "'"), 0);
    // Formats whose content exiftool does not reach, and why.
    struct TBlind {
        std::string_view Word;
        uint8_t Kinds;
        const char* Why;
    };
    const TBlind blind[] = {
        {"jxl", iemICC, "a JPEG XL profile is coded inside the code stream"},
    };
    std::string table = "[";
    for (const TOutputFormat& f : OutputFormats()) {
        if (f.Word.empty()) continue;
        const TIEFormatDescriptor* d = IEFindCodec(f.FileType);
        ASSERT_NE(d, nullptr) << f.Word;
        uint8_t seen = d->Metadata;
        for (const TBlind& b : blind)
            if (b.Word == f.Word) seen &= uint8_t(~b.Kinds);
        ASSERT_EQ(BatchInto(fDir / std::string(f.Word),
                            {"--format", std::string(f.Word), "--shrink", "--width", "50",
                             "--height", "50"},
                            {photo})
                      .Status,
                  0)
            << f.Word;
        table += "('" + std::string(f.Word) + "'," + std::to_string(seen) + "),";
    }
    table += "]";

    const std::string script = "out = '" + fDir.Path().string() + "'\ntable = " + table + R"(
import glob, json, shutil, subprocess
def tags(f):
    return json.loads(subprocess.run(['exiftool', '-j', '-n', '-G1', '-a', f],
                                     capture_output=True, text=True).stdout)[0]
def warnings(f):
    # One value a line: the summary ("OK", "2 Warnings"), then each warning.
    lines = subprocess.run(['exiftool', '-validate', '-warning', '-a', '-s3', f],
                           capture_output=True, text=True).stdout.splitlines()
    return set(lines[1:])
source = warnings(out + '/camera.jpg')
# exiftool's TIFF rules ask every GPS directory for a GPSProcessingMethod, which EXIF leaves
# optional (its JPEG rules do too); the source's GPS directory holds only the version.
inherent = {'tif': {'Missing required TIFF GPS tag 0x001b GPSProcessingMethod'}}
bad = []
for word, kinds in table:
    files = glob.glob(out + '/' + word + '/*')
    if len(files) != 1: bad.append(word + ': no output'); continue
    t = tags(files[0])
    exif = t.get('IFD0:Make') == 'Canon' and 'ExifIFD:ExposureTime' in t
    icc = t.get('ICC_Profile:ProfileDescription') == 'sRGB IEC61966-2.1'
    xmp = t.get('XMP-dc:Title') == 'Tessaly'
    for name, bit, found in (('EXIF', 1, exif), ('ICC', 2, icc), ('XMP', 4, xmp)):
        if bool(kinds & bit) != found:
            bad.append('%s: %s %s' % (word, name, 'missing' if kinds & bit else 'unexpected'))
    if exif:
        # A TIFF page states its size in its own tags; EXIF allows the pixel dimensions only
        # for compressed pictures.
        size = (t.get('ExifIFD:ExifImageWidth'), t.get('ExifIFD:ExifImageHeight'))
        if size != ((None, None) if word == 'tif' else (50, 34)):
            bad.append('%s: EXIF pixel size %s' % (word, size))
        if any(k.startswith('IFD1:') for k in t): bad.append(word + ': thumbnail of the source')
    # exiftool checks a file named .hdp against another tag list than the same HD Photo bytes
    # named .jxr, and finds the format's own tags non-standard there; it validates the copy.
    checked = files[0]
    if word == 'hdp':
        checked = files[0][:-4] + '.jxr'
        shutil.copyfile(files[0], checked)
    extra = warnings(checked) - source - inherent.get(word, set())
    if extra: bad.append('%s: validate %s' % (word, sorted(extra)))
print('\n'.join(bad) if bad else 'OK')
)";
    EXPECT_EQ(RunPython(fDir, script), "OK\n");
}

// IPTC datasets of a photo with an envelope record (record 1) go into TIFF and PSD outputs in
// ascending record order, the record version opening record 2: exiftool finds the records in
// sequence, as they were in the source.
TEST_F(MetadataTravel, IptcRecordsStayInSequence) {
    const fs::path photo = kCorpus / "photos" / "Issue_266.jpg";
    for (const char* word : {"tif", "psd"})
        ASSERT_EQ(
            BatchInto(fDir / word,
                      {"--format", word, "--shrink", "--width", "64", "--height", "64"}, {photo})
                .Status,
            0)
            << word;
    const std::string script = "out = '" + fDir.Path().string() + "'\n" + R"(
import glob, subprocess
for word in ('tif', 'psd'):
    f = glob.glob(out + '/' + word + '/*')[0]
    lines = subprocess.run(['exiftool', '-validate', '-warning', '-a', '-s3', f],
                           capture_output=True, text=True).stdout.splitlines()
    envelope = subprocess.run(['exiftool', '-s3', '-IPTC:CodedCharacterSet', f],
                              capture_output=True, text=True).stdout.strip()
    print(word, 'Records out of sequence' in lines, envelope != '')
)";
    EXPECT_EQ(RunPython(fDir, script), "tif False True\npsd False True\n");
}

// A format that cannot carry what the sources had says so once for the run, on standard error,
// naming the first file; the rows stay as they were.
TEST_F(MetadataTravel, WhatAFormatCannotCarryIsSaidOncePerRun) {
    const fs::path camera = kCorpus / "jpeg" / "exif-samples" / "camera";
    const TCliRun r = BatchInto(fDir / "bmp", {"--format", "bmp"},
                                {camera / "Canon_40D.jpg", camera / "Nikon_D70.jpg"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "Canon_40D.jpg\tok\nNikon_D70.jpg\tok\n");
    // The first file had EXIF and a profile, the second XMP beside them.
    EXPECT_EQ(r.Err,
              "tessaly-cli: Warnung: BMP kann EXIF, ICC-Profil nicht tragen: in diesem Lauf "
              "weggelassen (zuerst bei Canon_40D.jpg)\n"
              "tessaly-cli: Warnung: BMP kann XMP nicht tragen: in diesem Lauf weggelassen "
              "(zuerst bei Nikon_D70.jpg)\n");
    // Stripped, nothing is left to leave out; a format that carries it all says nothing.
    EXPECT_EQ(BatchInto(fDir / "strip", {"--format", "bmp", "--metadata", "strip"},
                        {camera / "Nikon_D70.jpg"})
                  .Err,
              "tessaly-cli: Warnung: BMP kann ICC-Profil nicht tragen: in diesem Lauf "
              "weggelassen (zuerst bei Nikon_D70.jpg)\n");
    EXPECT_EQ(BatchInto(fDir / "tif", {"--format", "tif"}, {camera / "Nikon_D70.jpg"}).Err, "");
}

}  // namespace
}  // namespace tessaly::test
