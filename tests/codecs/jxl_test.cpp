// JPEG XL against libjxl's own tools (cjxl makes the files we read, djxl decodes what we
// write) and libvips as a second decoder of our files; exiftool reads back the metadata.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include "codecs/codec_table.h"
#include "codecs/jxl/jxl_codec.h"
#include "codecs/png/png_codec.h"
#include "io/picture_io.h"
#include "peer_decode.h"
#include "reference_tools.h"

namespace tessaly::testing {
namespace {

// Adapts IEReadJXL to the four-argument reader signature that DecodeFile and DecodeBytes take,
// with a fresh TIEReadExtra for each call.
bool ReadJxl(TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& R) {
    TIEReadExtra Extra;
    return IEReadJXL(S, B, P, R, Extra);
}
// Same adapter for the PNG reader, used to load the Pillow-made sources; the trailing false is
// passed through as it stands.
bool ReadPng(TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& R) {
    return IEReadPNG(S, B, P, R, false);
}

// Which source MakeSource writes; the enum order also indexes its Names table.
enum class TKind { RGB, RGBA, Grey, Smooth };

// A 37 x 23 source written by Pillow: a busy pattern with every alpha level (RGBA), its RGB or
// grey part, or (Smooth) a 96 x 64 picture of gradients and soft shapes, as photos are, for
// the lossy cases.
fs::path MakeSource(const TempDir& Dir, TKind Kind) {
    // Indexed by int(Kind), so this table must list names in the same order as TKind's
    // enumerators.
    const char* Names[] = {"rgb", "rgba", "grey", "smooth"};
    // Each kind gets a fixed file name, so later calls in one TempDir overwrite the earlier source
    // of the same kind rather than add files.
    const fs::path png = Dir / (std::string(Names[int(Kind)]) + ".png");
    std::ostringstream py;
    py << "from PIL import Image\nimport math\n";
    if (Kind == TKind::Smooth) {
        py << "im = Image.new('RGB', (96, 64)); px = im.load()\n"
           << "for y in range(64):\n"
           << "  for x in range(96):\n"
           << "    d = math.hypot(x - 40, y - 30)\n"
           << "    px[x, y] = (int(x * 2.5), int(y * 3.5), int(128 + 100 * math.cos(d / 9)))\n";
    } else {
        // Every channel is a modular expression of x and y, so neighbouring pixels differ and
        // alpha runs through many levels; the convert call then drops to RGB, grey or keeps RGBA.
        py << "im = Image.new('RGBA', (37, 23)); px = im.load()\n"
           << "for y in range(23):\n"
           << "  for x in range(37): px[x, y] = (x * 7 % 256, y * 11 % 256, (x * y) % 256, "
              "(x * 9 + y * 5) % 256)\n"
           << "im = im.convert('"
           << (Kind == TKind::RGB    ? "RGB"
               : Kind == TKind::Grey ? "L"
                                     : "RGBA")
           << "')\n";
    }
    // The path is pasted inside single quotes of a Python literal, so a path containing a quote
    // would break the script.
    py << "im.save('" << png.string() << "')\n";
    const std::string script = py.str();
    WriteFileBytes(Dir / "make.py", std::vector<uint8_t>(script.begin(), script.end()));
    // EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions returning
    // void, and this one returns the path.
    EXPECT_EQ(RunShell("/usr/bin/python3 " + Quote(Dir / "make.py")), 0);
    return png;
}

TPeerImage PeerOf(const fs::path& File) {
    // Decodes one file through the peer decoders and keeps only Pillow's result; on failure it
    // flags the test and hands back an empty image, so later comparisons fail rather than crash.
    TPeerDecodes d = DecodeWithPeers({{"", File.string()}});
    EXPECT_TRUE(d.Pillow[0]) << File;
    return d.Pillow[0].value_or(TPeerImage{});
}

class Jxl : public ::testing::Test {
  protected:
    void SetUp() override {
        // Codecs are registered before every test so the readers and writers and format sniffing
        // are available.
        RegisterCodecs();
        // A missing tool stops the test at once instead of letting every shell call fail with a
        // vague status.
        for (const char* tool : {"cjxl", "djxl", "vips", "exiftool"})
            ASSERT_TRUE(HaveTool(tool)) << tool << " is installed by scripts/install-deps.sh";
    }
    // A per-test scratch directory; sources, make.py and decoded files are all written into it and
    // reused across cases.
    TempDir fDir;
};

TEST_F(Jxl, CjxlFilesDecodeAsDjxlDecodesThem) {
    struct TCase {
        const char* Name;
        TKind Kind;
        const char* Options;
        int Tolerance;
    } const kCases[] = {
        {"lossless-rgb", TKind::RGB, "-d 0", 0},
        {"lossless-rgba", TKind::RGBA, "-d 0", 0},
        {"lossless-grey", TKind::Grey, "-d 0", 0},
        {"lossy-rgb", TKind::RGB, "-d 1 -e 3", 1},
        {"lossy-rgba", TKind::RGBA, "-d 2", 1},
        {"lossy-grey-container", TKind::Grey, "-d 1 --container=1", 1},
    };
    // For each case cjxl encodes the source, djxl decodes that file to a reference PNG, and our
    // reader must agree with that reference within the case's tolerance: 0 for lossless, 1 for
    // lossy.
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        const fs::path src = MakeSource(fDir, c.Kind);
        const fs::path jxl = fDir / (std::string(c.Name) + ".jxl");
        const fs::path ref = fDir / (std::string(c.Name) + ".png");
        ASSERT_EQ(RunShell("cjxl " + std::string(c.Options) + " " + Quote(src) + " " + Quote(jxl) +
                           " >/dev/null 2>&1"),
                  0);
        ASSERT_EQ(RunShell("djxl " + Quote(jxl) + " " + Quote(ref) + " >/dev/null 2>&1"), 0);
        TIEFileStream File(jxl, fmOpenRead);
        // The file must be sniffed as JPEG XL from its bytes, bare codestream or container alike.
        EXPECT_EQ(IEFindStreamFormat(File), ioJXL);
        TDecoded ours = DecodeFile(jxl, ReadJxl);
        ASSERT_TRUE(ours.Ok) << ours.Reason;
        // Grey files decode to 8-bit grey; colour files, with or without alpha, decode to 24-bit
        // RGB.
        EXPECT_EQ(ours.Bitmap->PixelFormat(), c.Kind == TKind::Grey ? ie8g : ie24RGB);
        // Alpha is held as a separate channel on the bitmap, present only for the RGBA source.
        EXPECT_EQ(ours.Bitmap->HasAlphaChannel(), c.Kind == TKind::RGBA);
        EXPECT_EQ(ComparePixels(*ours.Bitmap, PeerOf(ref), c.Tolerance), "");
    }
}

// 16-bit grey samples come as they are with NativePixelFormat, and as their high bytes
// without it.
TEST_F(Jxl, DeepFilesKeepTheirSamplesWithNativePixelFormat) {
    // A 19 x 7 picture with 16-bit samples, too small for MakeSource, so it is written by its own
    // script.
    const fs::path png = fDir / "grey16.png", jxl = fDir / "grey16.jxl";
    const std::string script =
        "from PIL import Image\nim = Image.new('I', (19, 7))\n"
        "im.putdata([(x * 3449 + y * 911) % 65536 for y in range(7) for x "
        "in range(19)])\nim.save('" +
        png.string() + "')\n";
    WriteFileBytes(fDir / "make.py", std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(RunShell("/usr/bin/python3 " + Quote(fDir / "make.py")), 0);
    ASSERT_EQ(RunShell("cjxl -d 0 " + Quote(png) + " " + Quote(jxl) + " >/dev/null 2>&1"), 0);
    TIOParams Native;
    Native.NativePixelFormat = true;
    // NativePixelFormat asks the reader to keep the 16-bit depth instead of reducing it to 8 bits.
    TDecoded deep = DecodeFile(jxl, ReadJxl, &Native);
    TDecoded plain = DecodeFile(jxl, ReadJxl);
    ASSERT_TRUE(deep.Ok && plain.Ok) << deep.Reason << plain.Reason;
    ASSERT_EQ(deep.Bitmap->PixelFormat(), ie16g);
    EXPECT_EQ(deep.Params->BitsPerSample, 16);
    // Each expected sample is recomputed from the same formula the Python script used.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 19; ++x) {
            const uint16_t Want = uint16_t((x * 3449 + y * 911) % 65536);
            const uint8_t* Row = deep.Bitmap->GetScanLine(y);
            // Samples are read as two bytes, low then high; at x 0, y 1 the script wrote 911,
            // which must come back from those two bytes.
            ASSERT_EQ(Row[x * 2] | Row[x * 2 + 1] << 8, Want) << x << "," << y;
            // libjxl rounds to 8 bits: (v * 255 + 32767) / 65535.
            ASSERT_NEAR(plain.Bitmap->GetScanLine(y)[x], Want / 257.0, 0.51) << x << "," << y;
        }
}

// Our writer encodes each source with the case's text options; djxl and vips must each decode the
// file, and the result must match exactly when lossless or reach the case's PSNR otherwise.
TEST_F(Jxl, WrittenFilesDecodeInDjxlAndVips) {
    struct TCase {
        const char* Name;
        TKind Kind;
        std::vector<std::pair<const char*, const char*>> Options;
        double MinPsnr;  // 0: lossless, every sample equal
    } const kCases[] = {
        {"default", TKind::Smooth, {}, 40},
        {"quality-75-effort-3", TKind::Smooth, {{"JXL_Quality", "75"}, {"JXL_Effort", "3"}}, 32},
        {"lossy-rgba", TKind::RGBA, {{"JXL_Distance", "0.5"}}, 30},
        {"lossless-rgb", TKind::RGB, {{"JXL_Lossless", "true"}}, 0},
        {"lossless-rgba", TKind::RGBA, {{"JXL_Lossless", "true"}, {"JXL_Effort", "1"}}, 0},
        {"distance-0-grey", TKind::Grey, {{"JXL_Distance", "0"}}, 0},
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        const fs::path src = MakeSource(fDir, c.Kind);
        // The source is loaded with our PNG reader so the params the writer sees are those a real
        // load produces, with the case's options set on top.
        TDecoded picture = DecodeFile(src, ReadPng);
        ASSERT_TRUE(picture.Ok) << picture.Reason;
        TIOParams& params = *picture.Params;
        for (const auto& [Field, Value] : c.Options) {
            std::string Error;
            // Options go in by their text field names, the same path a caller setting them by name
            // takes; an unknown name or bad value fails with its error.
            ASSERT_TRUE(params.SetFieldText(Field, Value, Error)) << Error;
        }
        const std::vector<uint8_t> bytes = EncodeBytes(*picture.Bitmap, params, IEWriteJXL);
        ASSERT_FALSE(bytes.empty());
        const fs::path jxl = fDir / (std::string(c.Name) + ".jxl");
        WriteFileBytes(jxl, bytes);
        // Pillow's decode of the untouched source is the reference for the PSNR of the lossy
        // cases.
        const TPeerImage source = PeerOf(src);
        for (const char* Decoder : {"djxl", "vips copy"}) {
            SCOPED_TRACE(Decoder);
            // Decoder[0] is 'd' or 'v', so the two decoders write to different files, as in
            // default-d.png and default-v.png.
            const fs::path out = fDir / (std::string(c.Name) + "-" + Decoder[0] + ".png");
            ASSERT_EQ(RunShell(std::string(Decoder) + " " + Quote(jxl) + " " + Quote(out) +
                               " >/dev/null 2>&1"),
                      0);
            const TPeerImage back = PeerOf(out);
            // A MinPsnr of 0 marks a lossless case: every sample must equal our own source bitmap.
            if (c.MinPsnr == 0) {
                EXPECT_EQ(ComparePixels(*picture.Bitmap, back, 0), "");
            } else {
                EXPECT_GE(Psnr(source, back), c.MinPsnr);
            }
        }
    }
}

// EXIF, XMP and the ICC profile go into the file as boxes that exiftool and our reader find.
TEST_F(Jxl, MetadataTravelsInBoxes) {
    // A lossless RGB picture, so the pixels can be checked exactly as well as the metadata.
    TDecoded picture = DecodeFile(MakeSource(fDir, TKind::RGB), ReadPng);
    ASSERT_TRUE(picture.Ok) << picture.Reason;
    TIOParams& params = *picture.Params;
    params.EXIF_HasEXIFData = true;
    params.EXIF_Make = "Tessaly Test Camera";
    params.EXIF_Model = "JX-1";
    params.XMP_Info =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='image/jxl'/></rdf:RDF></x:xmpmeta>";
    // The Adobe RGB profile is used so that its description read back is distinctive, unlike a
    // default sRGB.
    params.InputICC.Assign_AdobeRGB1998();
    std::string Error;
    // Lossless so the final pixel comparison can ask for exact equality.
    ASSERT_TRUE(params.SetFieldText("JXL_Lossless", "true", Error)) << Error;
    const fs::path jxl = fDir / "meta.jxl";
    WriteFileBytes(jxl, EncodeBytes(*picture.Bitmap, params, IEWriteJXL));

    // exiftool reads the boxes; the profile, inside the codestream, it reads from djxl's PNG.
    const fs::path tags = fDir / "tags.txt", png = fDir / "meta.png";
    ASSERT_EQ(RunShell("djxl " + Quote(jxl) + " " + Quote(png) + " >/dev/null 2>&1"), 0);
    // With -s -s -s exiftool prints bare values, one per line; the first call reads Make, Model
    // and XMP format from the JPEG XL boxes, and the second appends the profile description taken
    // from djxl's PNG.
    ASSERT_EQ(RunShell("exiftool -s -s -s -Make -Model -XMP-dc:Format " + Quote(jxl) + " > " +
                       Quote(tags) + " && exiftool -s -s -s -ProfileDescription " + Quote(png) +
                       " >> " + Quote(tags)),
              0);
    const std::vector<uint8_t> text = ReadFileBytes(tags);
    EXPECT_EQ(std::string(text.begin(), text.end()),
              "Tessaly Test Camera\nJX-1\nimage/jxl\nAdobe RGB (1998) compatible\n");

    // Our own reader must recover the same EXIF, the XMP text unchanged and the profile bytes
    // unchanged.
    TDecoded back = DecodeFile(jxl, ReadJxl);
    ASSERT_TRUE(back.Ok) << back.Reason;
    EXPECT_EQ(back.Params->EXIF_Make, "Tessaly Test Camera");
    EXPECT_EQ(back.Params->XMP_Info, params.XMP_Info);
    EXPECT_EQ(back.Params->InputICC.Raw(), params.InputICC.Raw());
    // rgb.png is the source MakeSource wrote at the start, decoded by Pillow.
    EXPECT_EQ(ComparePixels(*back.Bitmap, PeerOf(fDir / "rgb.png"), 0), "");
}

// True when Text occurs anywhere in Data as a byte sequence; the search is linear over the whole
// buffer.
bool Contains(const std::vector<uint8_t>& Data, std::string_view Text) {
    return std::search(Data.begin(), Data.end(), Text.begin(), Text.end()) != Data.end();
}

// The colour as jxlinfo names it: a profile libjxl recognises (the built-in sRGB) is stored
// as the name of its space, one it does not (the grey profile) as its bytes; a profile of
// another colour space than the samples' is left out with a warning, and the file names sRGB
// rather than carrying a profile made up for it.
TEST_F(Jxl, ProfilesFitTheSamplesOrAreLeftOut) {
    // jxlinfo is needed only here, so it is checked in this test rather than in SetUp.
    ASSERT_TRUE(HaveTool("jxlinfo"));
    TDecoded greyTagged =
        DecodeFile(CorpusDir() / "hdp/kimageformats/ref/testcard_gray8.png", ReadPng);
    ASSERT_TRUE(greyTagged.Ok) << greyTagged.Reason;
    // Precondition: the corpus PNG carries a grey profile, which the mismatch case relies on.
    ASSERT_EQ(greyTagged.Params->InputICC.fInputColorSpace, "GRAY");
    TIEICC sRGB;
    sRGB.Assign_sRGBProfile();
    struct TCase {
        const char* Name;
        TKind Kind;
        // Held by reference; both profiles outlive the loop, since sRGB and greyTagged are
        // declared before it.
        const TIEICC& Profile;
        bool Warns;
        const char* Colour;
    } const kCases[] = {
        {"srgb-profile", TKind::Smooth, sRGB, false,
         "RGB, D65, sRGB primaries, sRGB transfer function"},
        {"grey-profile-on-colour", TKind::Smooth, greyTagged.Params->InputICC, true,
         "RGB, D65, sRGB primaries, sRGB transfer function"},
        {"grey-profile-on-grey", TKind::Grey, greyTagged.Params->InputICC, false,
         "420-byte ICC profile"},
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        TDecoded picture = DecodeFile(MakeSource(fDir, c.Kind), ReadPng);
        ASSERT_TRUE(picture.Ok) << picture.Reason;
        // Forces one-channel 8-bit samples whatever format the PNG reader produced, so the grey
        // profile matches the samples' colour space.
        if (c.Kind == TKind::Grey) picture.Bitmap->SetPixelFormat(ie8g);
        picture.Params->InputICC = c.Profile;
        TIEMemoryStream out;
        bool aborting = false;
        TProgressRec progress(aborting);
        ASSERT_TRUE(IEWriteJXL(out, *picture.Bitmap, *picture.Params, progress));
        // Exactly one warning when the profile's colour space differs from the samples', none
        // otherwise.
        EXPECT_EQ(progress.Warnings.size(), c.Warns ? 1u : 0u);
        const fs::path jxl = fDir / (std::string(c.Name) + ".jxl"), info = fDir / "info.txt";
        WriteFileBytes(jxl, out.Data());
        ASSERT_EQ(RunShell("jxlinfo " + Quote(jxl) + " > " + Quote(info)), 0);
        const std::vector<uint8_t> text = ReadFileBytes(info);
        // The full jxlinfo output is printed on failure so the colour line can be read.
        EXPECT_TRUE(Contains(text, std::string("Color space: ") + c.Colour))
            << std::string(text.begin(), text.end());
    }
}

// The bytes from the first scan on.
std::vector<uint8_t> ScanOf(const std::vector<uint8_t>& Jpeg) {
    const uint8_t Sos[] = {0xFF, 0xDA};
    // Finds the first occurrence of the two marker bytes; if they are absent the iterator is the
    // end and the result is empty.
    auto At = std::search(Jpeg.begin(), Jpeg.end(), std::begin(Sos), std::end(Sos));
    return std::vector<uint8_t>(At, Jpeg.end());
}

// A JPEG saved as JPEG XL unchanged is its recompression: djxl rebuilds the file byte for
// byte. With its EXIF data left out it is still recompressed (the same scan, without the EXIF
// segment). Once the pixels changed, or when asked not to, the pixels are coded instead, with
// a warning where a recompression was expected.
TEST_F(Jxl, UnchangedJpegIsRecompressedByteForByte) {
    const fs::path jpeg = CorpusDir() / "jpeg" / "exif-orientation-examples" / "Landscape_6.jpg";
    ASSERT_TRUE(fs::exists(jpeg)) << jpeg;
    const std::vector<uint8_t> original = ReadFileBytes(jpeg);
    // The photo must hold an EXIF segment, or the exif-stripped case would prove nothing.
    ASSERT_TRUE(Contains(original, std::string_view("Exif\0\0", 6)));
    enum TExpect { Identical, WithoutExif, Pixels };
    struct TCase {
        const char* Name;
        bool Turn;       // EXIF orientation applied on load (recompressed all the same)
        bool StripExif;  // the EXIF segment and fields dropped
        bool Negate;     // the pixels changed after the load
        bool Disabled;   // JXL_RecompressJPEG=false
        TExpect Expect;
        bool Warned;
    } const kCases[] = {
        {"as-loaded", false, false, false, false, Identical, false},
        {"turned-on-load", true, false, false, false, Identical, false},
        {"exif-stripped", false, true, false, false, WithoutExif, false},
        {"changed", false, false, true, false, Pixels, true},
        {"disabled", false, false, false, true, Pixels, false},
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        TPictureIO io;
        // Set before loading, because the orientation is applied while the file is read.
        io.Params().SetEnableAdjustOrientation(c.Turn);
        ASSERT_TRUE(io.LoadFromFile(jpeg, ioJPEG)) << io.AbortReason();
        TIOParams& params = io.Params();
        if (c.StripExif) {
            params.ResetEXIF();
            params.EXIF_HasEXIFData = false;
            // Walks backwards so that deleting a marker does not shift the indices still to be
            // visited; marker type 0xE1 is the segment that carried the EXIF data.
            for (int i = params.JPEG_MarkerList.Count() - 1; i >= 0; --i)
                if (params.JPEG_MarkerList[i].MarkerType == 0xE1)
                    params.JPEG_MarkerList.DeleteMarker(i);
        }
        if (c.Negate) {
            TIEBitmap& b = io.IEBitmap();
            for (int y = 0; y < b.Height(); ++y) {
                uint8_t* row = b.GetScanLine(y);
                // Inverts every byte of each row's 3-byte pixels, so the bitmap no longer matches
                // the JPEG's coded data.
                for (int x = 0; x < b.Width() * 3; ++x) row[x] = uint8_t(255 - row[x]);
            }
        }
        std::string Error;
        if (c.Disabled) {
            ASSERT_TRUE(params.SetFieldText("JXL_RecompressJPEG", "false", Error));
        }
        const fs::path jxl = fDir / (std::string(c.Name) + ".jxl");
        ASSERT_TRUE(io.SaveToFile(jxl, ioJXL)) << io.AbortReason();
        // Only the changed case warns: it wanted recompression and could not have it.
        EXPECT_EQ(!io.Warnings().empty(), c.Warned);
        // The box that holds what rebuilding the JPEG needs.
        EXPECT_EQ(Contains(ReadFileBytes(jxl), "jbrd"), c.Expect != Pixels);
        // A file coded from pixels holds no JPEG to rebuild, so there is nothing more to compare.
        if (c.Expect == Pixels) continue;
        const fs::path rebuilt = fDir / (std::string(c.Name) + ".jpg");
        ASSERT_EQ(RunShell("djxl " + Quote(jxl) + " " + Quote(rebuilt) + " >/dev/null 2>&1"), 0);
        const std::vector<uint8_t> back = ReadFileBytes(rebuilt);
        if (c.Expect == Identical) {
            EXPECT_TRUE(back == original);
        } else {
            EXPECT_FALSE(Contains(back, std::string_view("Exif\0\0", 6)));
            // Compared from the scan on, since the header segments differ once the EXIF segment is
            // gone.
            EXPECT_TRUE(ScanOf(back) == ScanOf(original));
        }
    }
}

// A codestream header as bits, least significant first: the signature, a size of 60000 x
// 60000 (not small; each side one less in the 18-bit form of the size coder), and the
// all-default metadata, in 12 bytes.
std::vector<uint8_t> HugeHeader() {
    // The two signature bytes of a bare codestream come first, then the bit-packed header.
    std::vector<uint8_t> Out = {0xFF, 0x0A};
    uint64_t Bits = 0;
    int Count = 0;
    auto Put = [&](uint64_t Value, int N) {
        // Fields are packed from the low end: each value is shifted past the bits already written.
        Bits |= Value << Count;
        Count += N;
    };
    Put(0, 1);  // not small
    Put(2, 2);  // height: 18 bits
    // Written as 59999 for a height of 60000, per the one-less rule; 18 bits hold values up to
    // 262143.
    Put(59999, 18);
    Put(0, 3);  // no fixed aspect ratio
    Put(2, 2);  // width: 18 bits
    Put(59999, 18);
    Put(1, 1);  // all-default metadata
    // The fields take 1+2+18+3+2+18+1 = 45 bits, so eight bytes hold them all, giving 10 bytes
    // with the signature.
    for (int i = 0; i < 8; ++i) Out.push_back(uint8_t(Bits >> (8 * i)));
    // Two zero bytes then pad the header to the 12 the test name states.
    Out.resize(12, 0);
    return Out;
}

TEST_F(Jxl, BadFilesFailFastWithAReason) {
    const fs::path src = MakeSource(fDir, TKind::RGB), jxl = fDir / "good.jxl";
    ASSERT_EQ(RunShell("cjxl -d 0 " + Quote(src) + " " + Quote(jxl) + " >/dev/null 2>&1"), 0);
    const std::vector<uint8_t> good = ReadFileBytes(jxl);
    std::vector<uint8_t> garbled = good;
    // Bytes from index 8 on are scrambled and the first eight kept, so the signature survives and
    // the failure comes from the data after it.
    for (size_t i = 8; i < garbled.size(); ++i) garbled[i] = uint8_t(garbled[i] * 13 + 7);
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Data;
        const char* Reason;
    } const kCases[] = {
        {"60000 x 60000 in 12 bytes", HugeHeader(), "60000 x 60000"},
        {"half a file", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
         "JPEG XL"},
        {"the header only", std::vector<uint8_t>(good.begin(), good.begin() + 4), "ends early"},
        {"garbled after the header", garbled, "JPEG XL"},
        {"no signature", {0x00, 0x0A, 0x01, 0x02}, "signature"},
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        // Each bad input is timed, to show the reader fails before decoding or allocating, above
        // all for the 60000 x 60000 header.
        const auto Start = std::chrono::steady_clock::now();
        TDecoded r = DecodeBytes(c.Data, ReadJxl);
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        EXPECT_FALSE(r.Ok);
        // A failure must also set the aborting flag, not just return false.
        EXPECT_TRUE(r.Aborting);
        // The reason must name what went wrong, such as the claimed size or the early end.
        EXPECT_NE(r.Reason.find(c.Reason), std::string::npos) << r.Reason;
        EXPECT_LT(Seconds, 1.0);
    }
    // The good file has a single frame, so asking for index 1 must fail with a reason naming that
    // frame.
    TIOParams Later;
    Later.SetImageIndex(1);
    TDecoded r = DecodeBytes(good, ReadJxl, &Later);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Reason.find("frame 1"), std::string::npos) << r.Reason;
}

// An animation gives the frame ImageIndex names, composed, and its number of frames.
TEST_F(Jxl, AnimationGivesTheFrameAskedForAndItsCount) {
    const fs::path gif = fDir / "anim.gif", jxl = fDir / "anim.jxl";
    const std::string script =
        "from PIL import Image\n"
        "frames = [Image.new('RGB', (16, 12), c) for c in [(255, 0, 0), (0, 255, 0), (0, 0, "
        "255)]]\n"
        "frames[0].save('" +
        gif.string() + "', save_all=True, append_images=frames[1:], duration=100, loop=0)\n";
    WriteFileBytes(fDir / "make.py", std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(RunShell("/usr/bin/python3 " + Quote(fDir / "make.py")), 0);
    // cjxl turns the three GIF frames into an animated JPEG XL.
    ASSERT_EQ(RunShell("cjxl " + Quote(gif) + " " + Quote(jxl) + " >/dev/null 2>&1"), 0);
    // Listed as blue, green, red bytes, so frame 0, which is red, reads back as {0, 0, 255}.
    const TRGB Colours[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};  // blue, green, red bytes
    for (int Index = 0; Index < 3; ++Index) {
        SCOPED_TRACE(Index);
        TIOParams Options;
        Options.SetImageIndex(Index);
        TDecoded r = DecodeFile(jxl, ReadJxl, &Options);
        ASSERT_TRUE(r.Ok) << r.Reason;
        // Every frame load reports the whole animation's count, not only the frame returned.
        EXPECT_EQ(r.Params->ImageCount, 3);
        // Pixel 5,5 of a solid frame must have that frame's colour.
        EXPECT_EQ(r.Bitmap->Pixels_ie24RGB(5, 5), Colours[Index]);
    }
    TIOParams Beyond;
    Beyond.SetImageIndex(3);
    // Index 3 is past the last of the three frames, so the load must fail.
    EXPECT_FALSE(DecodeFile(jxl, ReadJxl, &Beyond).Ok);
}

}  // namespace
}  // namespace tessaly::testing
