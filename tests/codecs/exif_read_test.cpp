// EXIF read from camera JPEGs and TIFFs against exiftool, and damaged EXIF blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "codecs/exif/exif_read.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/tiff/exif_block.h"
#include "codecs/tiff/tiff_read.h"
#include "peer_decode.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;

bool Load(const std::filesystem::path& Path, TIOParams& Params, std::string& Reason) {
    TIEFileStream s(Path, fmOpenRead);
    TIEBitmap b;
    bool aborting = false;
    TProgressRec progress(aborting);
    TIEReadExtra extra;
    const std::string ext = Path.extension().string();
    const bool tiff = ext == ".tif" || ext == ".tiff";
    if (tiff) extra.Preview = true;
    // The TIFF reader is also asked for its preview, and the JPEG reader is not. The extension
    // test is case-sensitive, so ".TIF" goes to the JPEG entry.
    const bool ok = (tiff ? IEReadTIFF(s, b, Params, progress, extra)
                          : IEJpegReadEntry(s, b, Params, progress, extra)) &&
                    !aborting;
    // The abort reason is copied even on success, when it may be empty.
    Reason = progress.AbortReason;
    return ok;
}

// The fields compared, with exiftool's group and tag name (-G1) for each.
struct TFieldMap {
    // This is the "Group:Tag" key, for example "IFD0:Make". It matches the keys built from the
    // parsed exiftool lines, which drop the leading '-'.
    const char* ExifTool;
    // This is a plain function pointer, so the table can only hold captureless lambdas, which
    // convert to it.
    std::string (*Ours)(const TIOParams& P);
};
// "%.10g" keeps ten significant digits and drops trailing zeros. Whole numbers print bare, for
// example 6 becomes "6" and 1/3 becomes "0.3333333333", so integer fields can match exiftool's -n
// text exactly.
std::string Num(double V) {
    char b[64];
    std::snprintf(b, sizeof b, "%.10g", V);
    return b;
}
const TFieldMap kMap[] = {
    {"IFD0:Make", [](const TIOParams& P) { return P.EXIF_Make; }},
    {"IFD0:Model", [](const TIOParams& P) { return P.EXIF_Model; }},
    {"IFD0:Software", [](const TIOParams& P) { return P.EXIF_Software; }},
    {"IFD0:ModifyDate", [](const TIOParams& P) { return P.EXIF_DateTime; }},
    {"IFD0:Orientation", [](const TIOParams& P) { return Num(P.EXIF_Orientation()); }},
    {"IFD0:Artist", [](const TIOParams& P) { return P.EXIF_Artist; }},
    {"IFD0:Copyright", [](const TIOParams& P) { return P.EXIF_Copyright; }},
    {"ExifIFD:ExposureTime", [](const TIOParams& P) { return Num(P.EXIF_ExposureTime); }},
    {"ExifIFD:FNumber", [](const TIOParams& P) { return Num(P.EXIF_FNumber); }},
    {"ExifIFD:ExposureProgram", [](const TIOParams& P) { return Num(P.EXIF_ExposureProgram); }},
    {"ExifIFD:ISO", [](const TIOParams& P) { return Num(P.EXIF_ISOSpeedRatings[0]); }},
    {"ExifIFD:DateTimeOriginal", [](const TIOParams& P) { return P.EXIF_DateTimeOriginal; }},
    {"ExifIFD:CreateDate", [](const TIOParams& P) { return P.EXIF_DateTimeDigitized; }},
    {"ExifIFD:ShutterSpeedValue",
     [](const TIOParams& P) {  // exiftool gives the APEX value as seconds
         // An APEX Tv of 7 gives 2^-7, which is 0.0078125 s, or 1/128.
         return Num(std::pow(2.0, -P.EXIF_ShutterSpeedValue));
     }},
    {"ExifIFD:ApertureValue",
     [](const TIOParams& P) {  // and as an f-number
         // An APEX Av of 4 gives 2^(4/2), which is f/4.
         return Num(std::pow(2.0, P.EXIF_ApertureValue / 2));
     }},
    {"ExifIFD:BrightnessValue", [](const TIOParams& P) { return Num(P.EXIF_BrightnessValue); }},
    {"ExifIFD:ExposureCompensation",
     [](const TIOParams& P) { return Num(P.EXIF_ExposureBiasValue); }},
    {"ExifIFD:MeteringMode", [](const TIOParams& P) { return Num(P.EXIF_MeteringMode); }},
    {"ExifIFD:Flash", [](const TIOParams& P) { return Num(P.EXIF_Flash); }},
    {"ExifIFD:FocalLength", [](const TIOParams& P) { return Num(P.EXIF_FocalLength); }},
    {"ExifIFD:ColorSpace", [](const TIOParams& P) { return Num(P.EXIF_ColorSpace); }},
    {"ExifIFD:ExifImageWidth", [](const TIOParams& P) { return Num(P.EXIF_ExifImageWidth); }},
    {"ExifIFD:ExifImageHeight", [](const TIOParams& P) { return Num(P.EXIF_ExifImageHeight); }},
    {"ExifIFD:WhiteBalance", [](const TIOParams& P) { return Num(P.EXIF_WhiteBalance); }},
    {"ExifIFD:FocalLengthIn35mmFormat",
     [](const TIOParams& P) { return Num(P.EXIF_FocalLengthIn35mmFilm); }},
    {"ExifIFD:LensModel", [](const TIOParams& P) { return P.EXIF_LensModel; }},
    {"GPS:GPSLatitudeRef", [](const TIOParams& P) { return P.EXIF_GPSLatitudeRef; }},
    {"GPS:GPSLongitudeRef", [](const TIOParams& P) { return P.EXIF_GPSLongitudeRef; }},
    {"GPS:GPSAltitude", [](const TIOParams& P) { return Num(P.EXIF_GPSAltitude); }},
    {"GPS:GPSMapDatum", [](const TIOParams& P) { return P.EXIF_GPSMapDatum; }},
    {"InteropIFD:InteropIndex", [](const TIOParams& P) { return P.EXIF_InteropIndex; }},
};

// Trailing spaces and NUL bytes are stripped, but only leading spaces. For example "Canon\0\0 "
// becomes "Canon", while a leading NUL stays.
std::string Trim(std::string S) {
    while (!S.empty() && (S.back() == ' ' || S.back() == '\0')) S.pop_back();
    size_t i = 0;
    while (i < S.size() && S[i] == ' ') ++i;
    return S.substr(i);
}

// The texts are compared first. Failing that, each side must parse as a number. The tolerance is
// 1e-6 relative to exiftool's value, with a floor of 1: for b = 0.004 it allows 1e-6, for b = 4000
// it allows 0.004.
bool SameValue(const std::string& Ours, const std::string& Theirs) {
    if (Trim(Ours) == Trim(Theirs)) return true;
    char* end = nullptr;
    const double a = std::strtod(Ours.c_str(), &end);
    // strtod reads only a numeric prefix, so "12 mm" parses as 12. Text with no leading number
    // makes the earlier text mismatch final.
    if (end == Ours.c_str()) return false;
    const double b = std::strtod(Theirs.c_str(), &end);
    if (end == Theirs.c_str()) return false;
    return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b));
}

TEST(ExifRead, FieldsAgreeWithExiftool) {
    TESSALY_REQUIRE_TOOL(std::filesystem::exists("/usr/bin/exiftool"), "exiftool");
    std::vector<std::filesystem::path> files;
    for (const auto& f :
         CorpusFiles({"jpeg/exif-samples/camera", "jpeg/exif-samples/exif-org",
                      "jpeg/exif-samples/gps", "jpeg/exif-samples/xmp", "tiff/exif-samples"}))
        if (f.extension() != ".txt" && f.filename() != "README") files.push_back(f);
    ASSERT_FALSE(files.empty());
    // One exiftool run for all files: "-n" numbers, "-G1" the directory of each tag, "-args"
    // one "-Group:Tag=value" line per tag, files separated by "======== FILE" lines.
    TTempDir dir;
    const std::filesystem::path args = dir.Path() / "args.txt", out = dir.Path() / "out.txt";
    {
        // Each path goes on its own line, for exiftool's -@ argument file.
        std::ofstream a(args);
        for (const auto& f : files) a << f.string() << "\n";
    }
    // The paths are single-quoted for the shell, and stderr is discarded. -m lets exiftool carry
    // on past minor errors so one odd file does not stop the run.
    const std::string cmd = "/usr/bin/exiftool -n -G1 -m -args -charset filename=utf8 -@ '" +
                            args.string() + "' > '" + out.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The -args output of several files is separated by "======== FILE" lines.
    std::map<std::string, std::map<std::string, std::string>> theirs;
    {
        std::ifstream in(out);
        // With one file the map key starts as that file's path, so its tags are stored even with
        // no "======== " line before them.
        std::string line, current = files.size() == 1 ? files[0].string() : "";
        while (std::getline(in, line)) {
            if (line.rfind("======== ", 0) == 0) {
                // Dropping the 9-character "======== " prefix leaves the path as exiftool printed
                // it. The lookup by f.string() needs it to match literally.
                current = line.substr(9);
                continue;
            }
            if (line.size() < 2 || line[0] != '-') continue;
            // The split is at the first '=', so a value may itself contain '='. "-IFD0:Make=Canon"
            // gives the key "IFD0:Make" and the value "Canon".
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            theirs[current][line.substr(1, eq - 1)] = line.substr(eq + 1);
        }
    }
    int compared = 0;
    for (const auto& f : files) {
        // This corpus-relative name is used only in failure messages.
        const std::string name = f.lexically_relative(TESSALY_CORPUS).string();
        TIOParams params;
        std::string reason;
        // A file we cannot load is reported, and the other files are still compared.
        if (!Load(f, params, reason)) {
            ADD_FAILURE() << name << ": " << reason;
            continue;
        }
        const auto it = theirs.find(f.string());
        // A file with no exiftool section is skipped silently.
        if (it == theirs.end()) continue;
        for (const TFieldMap& m : kMap) {
            const auto t = it->second.find(m.ExifTool);
            // Only tags exiftool reported are compared. A field we fill that exiftool lacks goes
            // unchecked.
            if (t == it->second.end()) continue;
            ++compared;
            EXPECT_TRUE(SameValue(m.Ours(params), t->second))
                << name << " " << m.ExifTool << ": ours \"" << m.Ours(params) << "\" exiftool \""
                << t->second << "\"";
        }
    }
    std::printf("  %d values compared over %zu files\n", compared, files.size());
    // This floor stops the test passing with nothing checked, for example if no paths matched and
    // every file was skipped.
    EXPECT_GT(compared, 200);
}

// The thumbnail (an old-style JPEG in the second directory) lands in EXIF_Bitmap with the
// pixels of the JPEG that exiftool extracts, as Pillow decodes it.
TEST(ExifRead, ThumbnailsDecodeLikeTheEmbeddedJpeg) {
    TESSALY_REQUIRE_TOOL(std::filesystem::exists("/usr/bin/exiftool"), "exiftool");
    TESSALY_REQUIRE_TOOL(PeerToolsPresent(), "Pillow or ImageMagick");
    TTempDir dir;
    std::vector<std::filesystem::path> files;
    for (const auto& f : CorpusFiles({"jpeg/exif-samples/camera"}))
        if (f.extension() == ".jpg") files.push_back(f);
    ASSERT_FALSE(files.empty());
    {
        std::ofstream a(dir.Path() / "args.txt");
        for (const auto& f : files) a << f.string() << "\n";
    }
    // -b -ThumbnailImage -w writes each thumbnail as "<base name>.thumb" in the temporary folder.
    // The exit status is ignored because a file without a thumbnail just yields no output.
    const std::string cmd = "/usr/bin/exiftool -q -m -b -ThumbnailImage -w '" +
                            (dir.Path() / "%f.thumb").string() + "' -@ '" +
                            (dir.Path() / "args.txt").string() + "' >/dev/null 2>&1";
    std::system(cmd.c_str());
    std::vector<std::pair<std::string, std::string>> thumbs;
    // The thumbnail list is in the same order as files, so peers.Pillow[i] belongs to files[i].
    for (const auto& f : files)
        thumbs.emplace_back("", (dir.Path() / (f.stem().string() + ".thumb")).string());
    const TPeerDecodes peers = DecodeWithPeers(thumbs);
    int compared = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        TIOParams params;
        std::string reason;
        ASSERT_TRUE(Load(files[i], params, reason)) << reason;
        // No Pillow decode means no thumbnail file, and then our reader must not produce one
        // either.
        if (!peers.Pillow[i]) {
            EXPECT_FALSE(params.EXIF_Bitmap) << "a thumbnail exiftool does not see";
            continue;
        }
        ASSERT_TRUE(params.EXIF_Bitmap) << "thumbnail not read";
        // The tolerance is 1 per sample, and an empty string means the pixels match.
        EXPECT_EQ(ComparePixels(*params.EXIF_Bitmap, *peers.Pillow[i], 1), "");
        ++compared;
    }
    EXPECT_GE(compared, 15);
}

// An EXIF block made here: a main directory with Make, and a second directory that holds a
// JPEG thumbnail of Width x 8 pixels by tags 513/514 alone (no size or sample tags, as
// cameras write it).
std::vector<uint8_t> ExifBlockWithThumbnail(int Width) {
    TIEBitmap thumb;
    // The thumbnail is Width x 8 with red set to x, truncated to 8 bits, and blue set to 200.
    // Columns past 255 therefore wrap.
    thumb.Allocate(Width, 8, ie24RGB);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < Width; ++x)
            reinterpret_cast<TRGB*>(thumb.GetScanLine(y))[x] = CreateRGB(uint8_t(x), 0, 200);
    TIEMemoryStream jpeg;
    TIOParams jp;
    bool aborting = false;
    TProgressRec progress(aborting);
    // This is EXPECT, not ASSERT, because a fatal assertion cannot return from a function that
    // returns a vector.
    EXPECT_TRUE(IEWriteJpeg(jpeg, thumb, jp, progress));
    const std::vector<uint8_t>& j = jpeg.Data();
    // The block is "Exif", two zero bytes, then a little-endian TIFF header: "II", 42, and IFD0 at
    // offset 8, counted from "II", which is byte 6 of b.
    std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    // Values are appended low byte first: 0x1234 becomes 34 12.
    auto u16 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag), u16(type), u32(count), u32(value);
    };
    // Offsets count from the "II": IFD0 at 8 (18 bytes), IFD1 at 26 (42 bytes), JPEG at 68.
    u16(1);
    // A four-byte ASCII value fits in the entry's value field, so "ABC" plus its zero byte sits
    // inline.
    entry(271, 2, 4, 'A' | 'B' << 8 | 'C' << 16);
    // IFD1 starts at 26, which is 8 + 2 (count) + 12 (one entry) + 4 (next link).
    u32(26);
    u16(3);
    // Compression 6 is old-style JPEG. Tags 513 and 514 give the JPEG's offset (68, which is 26 +
    // 2 + 36 + 4) and its byte length.
    entry(259, 3, 1, 6);
    entry(513, 4, 1, 68);
    entry(514, 4, 1, uint32_t(j.size()));
    // A zero next link ends the directory chain.
    u32(0);
    b.insert(b.end(), j.begin(), j.end());
    return b;
}

// The thumbnail is read up to 400 pixels wide and high; a larger one is dropped, the fields
// stay.
TEST(ExifRead, ThumbnailUpTo400Pixels) {
    // The widths 400 and 401 sit on either side of the size limit.
    for (const int width : {400, 401}) {
        SCOPED_TRACE(width);
        TIOParams p;
        // The true flag means the block starts with the "Exif" prefix, as the prefix test at the
        // end shows.
        ASSERT_TRUE(ParseEXIFBlock(ExifBlockWithThumbnail(width), p, true));
        EXPECT_EQ(p.EXIF_Make, "ABC");
        if (width > 400) {
            EXPECT_FALSE(p.EXIF_Bitmap);
            continue;
        }
        ASSERT_TRUE(p.EXIF_Bitmap);
        ASSERT_EQ(p.EXIF_Bitmap->Width(), width);
        ASSERT_EQ(p.EXIF_Bitmap->Height(), 8);
        // Column 300 is past 255, so this checks the wrapped red of 44. The tolerance of 6 covers
        // JPEG loss.
        const TRGB c = p.EXIF_Bitmap->GetPixels(300, 4);
        EXPECT_NEAR(c.r, 44, 6);  // 300 mod 256
        EXPECT_NEAR(c.b, 200, 6);
    }
}

// Blocks cut anywhere, and the damaged EXIF of the corpus: parsed without a crash, whatever
// they hold.
TEST(ExifRead, DamagedBlocksParseSafely) {
    // The result is ignored: only the absence of a crash is tested.
    for (const auto& f : CorpusFiles({"jpeg/exif-samples/broken-exif", "jpeg/exif-samples/odd-exif",
                                      "jpeg/pillow-odd-metadata"})) {
        TIOParams params;
        std::string reason;
        Load(f, params, reason);
    }
    // Every prefix of a real block.
    const std::filesystem::path camera = std::filesystem::path(TESSALY_CORPUS) /
                                         "jpeg/exif-samples/camera/Konica_Minolta_DiMAGE_Z3.jpg";
    TIOParams full;
    std::string reason;
    ASSERT_TRUE(Load(camera, full, reason)) << reason;
    int app1 = -1;
    // This takes the first APP1 marker (0xE1) the loader kept, which holds this file's EXIF.
    for (int i = 0; i < full.JPEG_MarkerList.Count(); ++i)
        if (full.JPEG_MarkerList[i].MarkerType == 0xE1) {
            app1 = i;
            break;
        }
    ASSERT_GE(app1, 0);
    const std::vector<uint8_t> block = full.JPEG_MarkerList[app1].Data;
    // The cut lengths go in steps of 7 (0, 7, 14, ...) up to the block's size.
    for (size_t n = 0; n < block.size(); n += 7) {
        TIOParams p;
        ParseEXIFBlock(std::span(block).first(n), p, true);
    }
    // Without "Exif" in front the prefixed form refuses the block and changes nothing.
    TIOParams p;
    // subspan(6) skips the "Exif" prefix bytes. The same p is reused, so the following call with
    // false must parse those bytes into it.
    EXPECT_FALSE(ParseEXIFBlock(std::span(block).subspan(6), p, true));
    EXPECT_FALSE(p.EXIF_HasEXIFData);
    EXPECT_TRUE(ParseEXIFBlock(std::span(block).subspan(6), p, false));
    EXPECT_EQ(p.EXIF_Model, full.EXIF_Model);
}

}  // namespace
}  // namespace tessaly
