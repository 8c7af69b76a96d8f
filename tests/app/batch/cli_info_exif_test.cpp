// The EXIF fields `tessaly-cli info` prints, for every corpus JPEG and TIFF that has an EXIF
// directory, against exiftool's numbers (-n) for the tags our EXIF table covers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/peer_tools.h"

namespace tessaly::test {
namespace {

using TFields = std::map<std::string, std::string>;

// Our value of a field as info prints it; a field info leaves out holds its unset value.
std::string Field(const TFields& F, const std::string& Name, const std::string& Unset) {
    // Looks the name up once; the Unset default stands for a field info omitted, so a tag exiftool
    // reports but info leaves out is compared against that default instead of being skipped.
    const auto it = F.find(Name);
    return it == F.end() ? Unset : it->second;
}

// Formats a derived number with up to ten significant digits and no trailing zeros, e.g. 1.0/3
// gives "0.3333333333" and 2^-5 gives "0.03125", so SameValue can parse it back as a number.
std::string Num(double V) {
    char b[64];
    std::snprintf(b, sizeof b, "%.10g", V);
    return b;
}

// One exiftool tag (group:name as -G1 gives it) and how our fields give the same value.
struct TTagMap {
    // The key exactly as it appears in exiftool's -args output after the leading '-', e.g.
    // "IFD0:Make".
    const char* ExifTool;
    // A plain function pointer, so each entry's lambda must capture nothing; it turns info's
    // fields for one file into text comparable with exiftool's value.
    std::string (*Ours)(const TFields& F);
};

// TAG, FIELD and UNSET are literals pasted into the lambda's body, which is why the lambda needs
// no capture and converts to the function pointer in TTagMap.
#define IE_PLAIN(TAG, FIELD, UNSET)                                  \
    {                                                                \
        TAG, [](const TFields& F) { return Field(F, FIELD, UNSET); } \
    }

// Each file is compared against these entries in this order; a tag missing from a file's exiftool
// output is skipped, not failed.
const TTagMap kTags[] = {
    IE_PLAIN("IFD0:Make", "EXIF_Make", ""),
    IE_PLAIN("IFD0:Model", "EXIF_Model", ""),
    IE_PLAIN("IFD0:Software", "EXIF_Software", ""),
    IE_PLAIN("IFD0:ModifyDate", "EXIF_DateTime", ""),
    IE_PLAIN("IFD0:Artist", "EXIF_Artist", ""),
    IE_PLAIN("IFD0:Copyright", "EXIF_Copyright", ""),
    IE_PLAIN("IFD0:ImageDescription", "EXIF_ImageDescription", ""),
    IE_PLAIN("IFD0:Orientation", "EXIF_Orientation", "1"),
    IE_PLAIN("IFD0:ResolutionUnit", "EXIF_ResolutionUnit", "2"),
    IE_PLAIN("IFD0:YCbCrPositioning", "EXIF_YCbCrPositioning", "0"),
    IE_PLAIN("ExifIFD:ExposureTime", "EXIF_ExposureTime", "-1"),
    IE_PLAIN("ExifIFD:FNumber", "EXIF_FNumber", "-1"),
    IE_PLAIN("ExifIFD:ExposureProgram", "EXIF_ExposureProgram", "-1"),
    {"ExifIFD:ISO",
     [](const TFields& F) {
         // Only the text before the first ';' is compared, e.g. "200;0" gives "200" and the unset
         // "0;0" gives "0".
         const std::string v = Field(F, "EXIF_ISOSpeedRatings", "0;0");
         return v.substr(0, v.find(';'));
     }},
    IE_PLAIN("ExifIFD:ExifVersion", "EXIF_ExifVersion", ""),
    IE_PLAIN("ExifIFD:DateTimeOriginal", "EXIF_DateTimeOriginal", ""),
    IE_PLAIN("ExifIFD:CreateDate", "EXIF_DateTimeDigitized", ""),
    IE_PLAIN("ExifIFD:CompressedBitsPerPixel", "EXIF_CompressedBitsPerPixel", "0"),
    // exiftool gives the APEX values as seconds and f-numbers.
    {"ExifIFD:ShutterSpeedValue",
     [](const TFields& F) {
         // Turns the stored APEX value into seconds, e.g. a field of 5 gives 2^-5 = 0.03125; a
         // field that stod cannot parse throws and ends the test.
         return Num(std::pow(2.0, -std::stod(Field(F, "EXIF_ShutterSpeedValue", "-1"))));
     }},
    {"ExifIFD:ApertureValue",
     [](const TFields& F) {
         // An APEX aperture of 4 gives 2^(4/2) = 4, the f-number exiftool prints.
         return Num(std::pow(2.0, std::stod(Field(F, "EXIF_ApertureValue", "-1")) / 2));
     }},
    {"ExifIFD:MaxApertureValue",
     [](const TFields& F) {
         return Num(std::pow(2.0, std::stod(Field(F, "EXIF_MaxApertureValue", "-1000")) / 2));
     }},
    IE_PLAIN("ExifIFD:BrightnessValue", "EXIF_BrightnessValue", "-1000"),
    IE_PLAIN("ExifIFD:ExposureCompensation", "EXIF_ExposureBiasValue", "-1000"),
    IE_PLAIN("ExifIFD:SubjectDistance", "EXIF_SubjectDistance", "-1"),
    IE_PLAIN("ExifIFD:MeteringMode", "EXIF_MeteringMode", "-1"),
    IE_PLAIN("ExifIFD:LightSource", "EXIF_LightSource", "-1"),
    IE_PLAIN("ExifIFD:Flash", "EXIF_Flash", "-1"),
    IE_PLAIN("ExifIFD:FocalLength", "EXIF_FocalLength", "-1"),
    IE_PLAIN("ExifIFD:SubSecTime", "EXIF_SubsecTime", ""),
    IE_PLAIN("ExifIFD:SubSecTimeOriginal", "EXIF_SubsecTimeOriginal", ""),
    IE_PLAIN("ExifIFD:SubSecTimeDigitized", "EXIF_SubsecTimeDigitized", ""),
    IE_PLAIN("ExifIFD:FlashpixVersion", "EXIF_FlashPixVersion", ""),
    IE_PLAIN("ExifIFD:ColorSpace", "EXIF_ColorSpace", "-1"),
    IE_PLAIN("ExifIFD:ExifImageWidth", "EXIF_ExifImageWidth", "0"),
    IE_PLAIN("ExifIFD:ExifImageHeight", "EXIF_ExifImageHeight", "0"),
    IE_PLAIN("ExifIFD:RelatedSoundFile", "EXIF_RelatedSoundFile", ""),
    IE_PLAIN("ExifIFD:FocalPlaneXResolution", "EXIF_FocalPlaneXResolution", "-1"),
    IE_PLAIN("ExifIFD:FocalPlaneYResolution", "EXIF_FocalPlaneYResolution", "-1"),
    IE_PLAIN("ExifIFD:FocalPlaneResolutionUnit", "EXIF_FocalPlaneResolutionUnit", "-1"),
    IE_PLAIN("ExifIFD:ExposureIndex", "EXIF_ExposureIndex", "-1"),
    IE_PLAIN("ExifIFD:SensingMethod", "EXIF_SensingMethod", "-1"),
    IE_PLAIN("ExifIFD:FileSource", "EXIF_FileSource", "-1"),
    IE_PLAIN("ExifIFD:SceneType", "EXIF_SceneType", "-1"),
    IE_PLAIN("ExifIFD:ExposureMode", "EXIF_ExposureMode", "-1"),
    IE_PLAIN("ExifIFD:WhiteBalance", "EXIF_WhiteBalance", "-1"),
    IE_PLAIN("ExifIFD:DigitalZoomRatio", "EXIF_DigitalZoomRatio", "-1"),
    IE_PLAIN("ExifIFD:FocalLengthIn35mmFormat", "EXIF_FocalLengthIn35mmFilm", "-1"),
    IE_PLAIN("ExifIFD:SceneCaptureType", "EXIF_SceneCaptureType", "-1"),
    IE_PLAIN("ExifIFD:GainControl", "EXIF_GainControl", "-1"),
    IE_PLAIN("ExifIFD:Contrast", "EXIF_Contrast", "-1"),
    IE_PLAIN("ExifIFD:Saturation", "EXIF_Saturation", "-1"),
    IE_PLAIN("ExifIFD:Sharpness", "EXIF_Sharpness", "-1"),
    IE_PLAIN("ExifIFD:SubjectDistanceRange", "EXIF_SubjectDistanceRange", "-1"),
    IE_PLAIN("ExifIFD:ImageUniqueID", "EXIF_ImageUniqueID", ""),
    IE_PLAIN("ExifIFD:OwnerName", "EXIF_CameraOwnerName", ""),
    IE_PLAIN("ExifIFD:SerialNumber", "EXIF_BodySerialNumber", ""),
    IE_PLAIN("ExifIFD:LensMake", "EXIF_LensMake", ""),
    IE_PLAIN("ExifIFD:LensModel", "EXIF_LensModel", ""),
    IE_PLAIN("ExifIFD:LensSerialNumber", "EXIF_LensSerialNumber", ""),
    IE_PLAIN("ExifIFD:Gamma", "EXIF_Gamma", "-1"),
    IE_PLAIN("GPS:GPSLatitudeRef", "EXIF_GPSLatitudeRef", ""),
    IE_PLAIN("GPS:GPSLongitudeRef", "EXIF_GPSLongitudeRef", ""),
    IE_PLAIN("GPS:GPSAltitude", "EXIF_GPSAltitude", "0"),
    IE_PLAIN("GPS:GPSMapDatum", "EXIF_GPSMapDatum", ""),
    IE_PLAIN("GPS:GPSSatellites", "EXIF_GPSSatellites", ""),
    IE_PLAIN("GPS:GPSDateStamp", "EXIF_GPSDateStamp", ""),
    {"GPS:GPSVersionID",
     [](const TFields& F) {  // exiftool separates the bytes by blanks
         std::string v = Field(F, "EXIF_GPSVersionID", "");
         for (char& c : v)
             if (c == '.') c = ' ';
         return v;
     }},
    {"GPS:GPSLatitude",
     [](const TFields& F) {
         // Degrees, minutes and seconds fold into decimal degrees, e.g. 35, 30, 36 give 35 + 0.5 +
         // 0.01 = 35.51; any part info omits counts as 0.
         return Num(std::stod(Field(F, "EXIF_GPSLatitudeDegrees", "0")) +
                    std::stod(Field(F, "EXIF_GPSLatitudeMinutes", "0")) / 60 +
                    std::stod(Field(F, "EXIF_GPSLatitudeSeconds", "0")) / 3600);
     }},
    IE_PLAIN("InteropIFD:InteropIndex", "EXIF_InteropIndex", ""),
    IE_PLAIN("InteropIFD:InteropVersion", "EXIF_InteropVersion", ""),
};

#undef IE_PLAIN

// Trailing blanks and NUL bytes are dropped, leading blanks only; NULs inside the text are kept.
std::string Trim(std::string S) {
    while (!S.empty() && (S.back() == ' ' || S.back() == '\0')) S.pop_back();
    size_t i = 0;
    while (i < S.size() && S[i] == ' ') ++i;
    return S.substr(i);
}

// Equal as text, or as numbers; a list of numbers from exiftool (a tag stored with more
// values than the field holds) is compared by its first value.
bool SameValue(const std::string& Ours, const std::string& Theirs) {
    // Equal text after trimming settles it without parsing, which covers strings and identical
    // numbers.
    if (Trim(Ours) == Trim(Theirs)) return true;
    char* end = nullptr;
    const double a = std::strtod(Ours.c_str(), &end);
    // Ours must be a whole number with nothing after it; an empty or partly numeric value fails
    // here.
    if (end == Ours.c_str() || *end) return false;
    const double b = std::strtod(Theirs.c_str(), &end);
    // Theirs may go on after a blank, so "100 0" reads as 100 and matches ours "100".
    if (end == Theirs.c_str() || (*end && *end != ' ')) return false;
    // The tolerance is relative above magnitude 1 and absolute below it, e.g. b = 0.0333333
    // against a = 0.03333333333 differs by about 3e-9, well within 1e-6.
    return a == b || std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b));
}

// Values the two read differently for a reason of the file's.
struct TKnown {
    const char* File;
    const char* Tag;
    const char* Why;
} const kKnown[] = {
    {"2024-04-30_G012.JPG", "ExifIFD:FlashpixVersion",
     "the version bytes are control characters (08 09 0A 0B); info prints them as they are"},
    {"custom_dir_EXIF_GPS.tiff", "ExifIFD:GainControl",
     "a SHORT field stored as a rational 52472.8; the field holds whole numbers"},
};

// A linear scan; an exception holds only when both the file's base name and the exiftool tag match
// an entry.
bool Known(const std::string& File, const std::string& Tag) {
    for (const TKnown& k : kKnown)
        if (File == k.File && Tag == k.Tag) return true;
    return false;
}

TEST(InfoCli, ExifFieldsAgreeWithExiftool) {
    TESSALY_REQUIRE_TOOL(std::filesystem::exists("/usr/bin/exiftool"), "exiftool");
    std::vector<std::string> all;
    // Collects files under the jpeg and tiff corpus folders recursively, matching extensions in
    // any letter case.
    for (const char* folder : {"jpeg", "tiff"})
        for (const auto& e : std::filesystem::recursive_directory_iterator(
                 std::filesystem::path(TESSALY_CORPUS) / folder)) {
            std::string ext = e.path().extension().string();
            for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (e.is_regular_file() &&
                (ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff"))
                all.push_back(e.path().string());
        }
    // Sorting fixes the order of files in the argument file and so in exiftool's output.
    std::sort(all.begin(), all.end());
    TTempDir dir;
    {
        // Paths go to exiftool through an argument file read with -@, one per line, instead of on
        // the command line.
        std::ofstream a(dir / "args.txt");
        for (const auto& f : all) a << f << "\n";
    }
    // One exiftool run: "-n" numbers, "-G1" the directory of each tag, "-args" one
    // "-Group:Tag=value" line per tag, files separated by "======== FILE" lines.
    const std::string cmd = "/usr/bin/exiftool -n -G1 -m -args -charset filename=utf8 -@ '" +
                            (dir / "args.txt").string() + "' > '" + (dir / "out.txt").string() +
                            "' 2>/dev/null";
    // The exit status is 1 when any file (a damaged one) had an error: not checked.
    std::system(cmd.c_str());
    std::map<std::string, TFields> theirs;
    {
        std::ifstream in(dir / "out.txt");
        std::string line, current;
        while (std::getline(in, line)) {
            // A "======== " header, nine characters, starts a new file; the rest of the line is
            // the path later used as the key for both sides.
            if (line.rfind("======== ", 0) == 0) {
                current = line.substr(9);
                continue;
            }
            const size_t eq = line.find('=');
            // Only "-Group:Tag=value" lines are kept; the value is everything after the first '=',
            // so values that contain '=' survive.
            if (line.size() < 2 || line[0] != '-' || eq == std::string::npos) continue;
            theirs[current][line.substr(1, eq - 1)] = line.substr(eq + 1);
        }
    }
    // With the exit status ignored, this guards against exiftool producing little or no output at
    // all.
    ASSERT_GT(theirs.size(), all.size() / 2);
    // The files with an EXIF directory, all in one info run.
    std::vector<std::string> args{"info"};
    // Each file with at least one ExifIFD tag is added once, in the sorted order of theirs.
    for (const auto& [file, tags] : theirs)
        for (const auto& [tag, value] : tags)
            if (tag.rfind("ExifIFD:", 0) == 0) {
                args.push_back(file);
                break;
            }
    ASSERT_GT(args.size(), 50u);
    const TCliRun r = RunCli(args);
    std::map<std::string, TFields> ours;
    {
        std::istringstream in(r.Out);
        std::string line, current;
        while (std::getline(in, line)) {
            // A line equal to a requested path opens that file's block; creating the entry marks
            // the file as printed even if no fields follow.
            if (theirs.count(line)) {
                current = line;
                ours[current];
                continue;
            }
            const size_t eq = line.find('=');
            // Lines before the first file header are ignored; the key is the text up to the first
            // '='.
            if (!current.empty() && eq != std::string::npos)
                ours[current][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    int compared = 0, unloaded = 0;
    // Starts at 1 to skip the "info" command word.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& file = args[i];
        const std::string name = std::filesystem::path(file).filename().string();
        const auto it = ours.find(file);
        if (it == ours.end()) {
            // Only a file whose pixels cannot be loaded (a truncated one) prints nothing.
            EXPECT_NE(r.Err.find(name), std::string::npos) << name << ": info printed nothing";
            ++unloaded;
            continue;
        }
        // Every file that printed anything must report EXIF data, since only files exiftool saw an
        // ExifIFD tag in were passed.
        EXPECT_EQ(Field(it->second, "EXIF_HasEXIFData", ""), "true") << name;
        const TFields& t = theirs[file];
        for (const TTagMap& m : kTags) {
            const auto tag = t.find(m.ExifTool);
            // "undef": exiftool could not read the value (a rational over 0).
            if (tag == t.end() || tag->second == "undef" || Known(name, m.ExifTool)) continue;
            ++compared;
            const std::string mine = m.Ours(it->second);
            EXPECT_TRUE(SameValue(mine, tag->second))
                << name << " " << m.ExifTool << ": ours \"" << mine << "\" exiftool \""
                << tag->second << "\"";
        }
    }
    // Prints counts to standard output so a run shows how much was checked.
    std::printf("  %d values compared over %zu files (%d not loadable)\n", compared,
                args.size() - 1, unloaded);
    // Up to two files may fail to load, each already required to be named on standard error.
    EXPECT_LE(unloaded, 2);
}

}  // namespace
}  // namespace tessaly::test
