// EXIF blocks written from the EXIF fields: read back by our parser with every field of the
// table unchanged for every camera photo of the corpus, read by exiftool without warnings and
// with the camera's values, and the directory layout of small blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "codecs/codec_table.h"
#include "codecs/exif/exif_read.h"
#include "codecs/exif/exif_table.h"
#include "codecs/exif/exif_write.h"
#include "codecs/exif/tiff_ifd_read.h"
#include "codecs/tiff/exif_block.h"
#include "io/picture_io.h"
#include "peer_decode.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
using exif::ExifFields;
using exif::TExifField;
using exif::TExifKind;

std::vector<std::filesystem::path> CameraPhotos() {
    std::vector<std::filesystem::path> Out;
    for (const auto& F : CorpusFiles({"photos"})) {
        std::string Ext = F.extension().string();
        for (char& c : Ext) c = char(std::tolower(uint8_t(c)));
        if (Ext == ".jpg" || Ext == ".jpeg") Out.push_back(F);
    }
    return Out;
}

// "" when every field of the table holds the same value in A and B, else the first that
// differs. Rationals are compared to the precision the writer keeps (5e-9 per value).
std::string DiffFields(TIOParams& A, TIOParams& B) {
    for (const TExifField& F : ExifFields()) {
        if (F.Kind == TExifKind::Number) {
            for (int i = 0; i < F.Count; ++i) {
                const double a = F.Get(A, i), b = F.Get(B, i);
                if (std::fabs(a - b) > 1e-8 * std::max(1.0, std::fabs(a)))
                    return std::string(F.Name) + "[" + std::to_string(i) +
                           "]: " + std::to_string(a) + " vs " + std::to_string(b);
            }
        } else if (*F.Text(A) != *F.Text(B)) {
            return std::string(F.Name) + ": \"" + *F.Text(A) + "\" vs \"" + *F.Text(B) + "\"";
        }
    }
    if (A.EXIF_UserCommentCode != B.EXIF_UserCommentCode) return "EXIF_UserCommentCode";
    return {};
}

bool LoadParams(const std::filesystem::path& Path, TIOParams& P) {
    TPictureIO IO;
    if (!IO.ParamsFromFile(Path)) return false;
    P = IO.Params();
    return true;
}

TEST(ExifWrite, EveryCameraBlockParsesBackToTheSameFields) {
    RegisterCodecs();
    const auto Photos = CameraPhotos();
    ASSERT_GE(Photos.size(), 5u);
    for (const auto& Path : Photos) {
        SCOPED_TRACE(Path.filename().string());
        TIOParams Source;
        ASSERT_TRUE(LoadParams(Path, Source));
        ASSERT_TRUE(Source.EXIF_HasEXIFData);
        const std::vector<uint8_t> Block = BuildEXIFBlock(Source, true);
        ASSERT_GT(Block.size(), 6u);
        TIOParams Back;
        ASSERT_TRUE(ParseEXIFBlock(Block, Back, true));
        EXPECT_EQ(DiffFields(Source, Back), "");
        EXPECT_EQ(bool(Source.EXIF_Bitmap), bool(Back.EXIF_Bitmap));
        if (Source.EXIF_Bitmap && Back.EXIF_Bitmap) {
            EXPECT_EQ(Source.EXIF_Bitmap->Width(), Back.EXIF_Bitmap->Width());
            EXPECT_EQ(Source.EXIF_Bitmap->Height(), Back.EXIF_Bitmap->Height());
        }
    }
}

// The JPEG with its EXIF segment replaced by Payload ("Exif", 0, 0, TIFF structure).
std::vector<uint8_t> ReplaceExifSegment(const std::vector<uint8_t>& Jpeg,
                                        const std::vector<uint8_t>& Payload) {
    std::vector<uint8_t> Out(Jpeg.begin(), Jpeg.begin() + 2);
    size_t i = 2;
    bool Done = false;
    while (i + 4 <= Jpeg.size() && Jpeg[i] == 0xFF && Jpeg[i + 1] != 0xDA) {
        const size_t Len = size_t(Jpeg[i + 2] << 8 | Jpeg[i + 3]);
        const bool IsExif = Jpeg[i + 1] == 0xE1 && i + 10 <= Jpeg.size() &&
                            std::memcmp(&Jpeg[i + 4], "Exif\0\0", 6) == 0;
        if (IsExif && !Done) {
            Out.insert(Out.end(), {0xFF, 0xE1, uint8_t((Payload.size() + 2) >> 8),
                                   uint8_t(Payload.size() + 2)});
            Out.insert(Out.end(), Payload.begin(), Payload.end());
            Done = true;
        } else {
            Out.insert(Out.end(), Jpeg.begin() + ptrdiff_t(i),
                       Jpeg.begin() + ptrdiff_t(i + 2 + Len));
        }
        i += 2 + Len;
    }
    Out.insert(Out.end(), Jpeg.begin() + ptrdiff_t(i), Jpeg.end());
    return Done ? Out : std::vector<uint8_t>{};
}

// exiftool's "Group:Tag" = value lines with the tag ids (-D) of one file.
std::map<std::string, std::string> ExiftoolTags(const std::string& Output,
                                                const std::string& File) {
    std::map<std::string, std::string> Tags;
    const size_t Start = Output.find("======== " + File);
    if (Start == std::string::npos) return Tags;
    size_t End = Output.find("======== ", Start + 9);
    if (End == std::string::npos) End = Output.size();
    std::istringstream In(Output.substr(Start, End - Start));
    std::string Line;
    std::getline(In, Line);
    while (std::getline(In, Line)) {
        // "[IFD0]  271 Make : Canon"
        const size_t Colon = Line.find(" : ");
        if (Colon == std::string::npos) continue;
        std::istringstream L(Line.substr(0, Colon));
        std::string Group, Id, Name;
        L >> Group >> Id >> Name;
        Tags[Group + " " + Id] = Line.substr(Colon + 3);
    }
    return Tags;
}

// A camera JPEG given a new artist and its EXIF segment rebuilt reads in exiftool with every
// tag of the table as before, the artist changed, and no warning the original did not have.
TEST(ExifWrite, ExiftoolReadsRebuiltCameraSegments) {
    TESSALY_REQUIRE_TOOL(std::filesystem::exists("/usr/bin/exiftool"), "exiftool");
    RegisterCodecs();
    TTempDir Dir;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> Pairs;
    for (const auto& Path : CameraPhotos()) {
        TIOParams P;
        ASSERT_TRUE(LoadParams(Path, P));
        P.EXIF_Artist = "Tessaly Test";
        const std::vector<uint8_t> Block = BuildEXIFBlock(P, true);
        if (Block.size() > 65533) continue;  // does not fit one segment
        const std::vector<uint8_t> Jpeg = ReplaceExifSegment(ReadAll(Path), Block);
        ASSERT_FALSE(Jpeg.empty()) << Path;
        const auto Out = Dir.Path() / Path.filename();
        WriteAll(Out, Jpeg);
        Pairs.emplace_back(Path, Out);
    }
    ASSERT_GE(Pairs.size(), 5u);
    // One exiftool process for all files.
    std::string Cmd =
        "/usr/bin/exiftool -a -G1 -D -n -IFD0:all -ExifIFD:all -GPS:all -InteropIFD:all "
        "-Warning -Error";
    for (const auto& [Orig, Out] : Pairs) Cmd += " '" + Orig.string() + "' '" + Out.string() + "'";
    std::string Output;
    if (FILE* F = popen((Cmd + " 2>&1").c_str(), "r")) {
        char Buf[4096];
        size_t N;
        while ((N = fread(Buf, 1, sizeof Buf, F)) > 0) Output.append(Buf, N);
        pclose(F);
    }
    // The tags the table covers, by exiftool's group.
    std::set<std::string> Covered;
    for (const TExifField& F : ExifFields()) {
        const char* G = F.Ifd == exif::TExifIFD::Main   ? "[IFD0]"
                        : F.Ifd == exif::TExifIFD::Exif ? "[ExifIFD]"
                        : F.Ifd == exif::TExifIFD::GPS  ? "[GPS]"
                                                        : "[InteropIFD]";
        Covered.insert(std::string(G) + " " + std::to_string(F.Tag));
    }
    for (const auto& [Orig, Out] : Pairs) {
        SCOPED_TRACE(Orig.filename().string());
        auto Before = ExiftoolTags(Output, Orig.string());
        auto After = ExiftoolTags(Output, Out.string());
        ASSERT_FALSE(After.empty()) << Output;
        EXPECT_EQ(After["[IFD0] 315"], "Tessaly Test");
        for (const auto& [Key, Value] : Before) {
            if (!Covered.count(Key) || Key == "[IFD0] 315") continue;
            // An empty text is no value (the field's unset state): it is not written.
            // Neither has the field model a rational 0/0 ("undef").
            if (Value.find_first_not_of(' ') == std::string::npos || Value == "undef") continue;
            // Numbers to the writer's rational precision (5e-9 per continued fraction).
            char* End = nullptr;
            const double Num = std::strtod(Value.c_str(), &End);
            if (End && *End == 0 && !Value.empty()) {
                EXPECT_NEAR(std::strtod(After[Key].c_str(), nullptr), Num,
                            1e-8 * std::max(1.0, std::fabs(Num)))
                    << Key << " " << After[Key];
                continue;
            }
            EXPECT_EQ(After[Key], Value) << Key;
        }
        for (const auto& [Key, Value] : After) {
            if (Key.find("Warning") != std::string::npos ||
                Key.find("Error") != std::string::npos) {
                EXPECT_EQ(Before[Key], Value) << Key;
            }
        }
    }
}

// Signed rationals stay negative: -1/3 EV is written as SRATIONAL -1/3.
TEST(ExifWrite, NegativeExposureValuesStaySigned) {
    TIOParams P;
    P.EXIF_ExposureBiasValue = -1.0 / 3;
    P.EXIF_BrightnessValue = -2.25;
    P.EXIF_ShutterSpeedValue = -1.5;
    const std::vector<uint8_t> Block = BuildEXIFBlock(P, false);
    TIOParams Back;
    ASSERT_TRUE(ParseEXIFBlock(Block, Back, false));
    EXPECT_DOUBLE_EQ(Back.EXIF_ExposureBiasValue, -1.0 / 3);
    EXPECT_DOUBLE_EQ(Back.EXIF_BrightnessValue, -2.25);
    EXPECT_DOUBLE_EQ(Back.EXIF_ShutterSpeedValue, -1.5);
    TIEMemoryStream S(Block);
    TIETIFFIFDReader Main, Exif;
    ASSERT_TRUE(Main.ReadIFD(S, Block[4] | Block[5] << 8));
    ASSERT_TRUE(Exif.ReadIFD(S, uint64_t(Main.ReadInteger(exif::kTagExifIFDPointer, 0, 0))));
    for (uint16_t Tag : {37377, 37379, 37380}) EXPECT_EQ(Exif.GetDataType(Tag), 10) << Tag;
    EXPECT_EQ(Exif.ReadRawData(37380), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}));
}

struct TBlockLayout {
    std::vector<uint16_t> Main, Exif, Gps;
    uint32_t NextLink = 0;
};

TBlockLayout Layout(const std::vector<uint8_t>& Block) {
    TBlockLayout L;
    TIEMemoryStream S(Block);
    TIETIFFIFDReader Main, Sub;
    uint64_t Next = 0;
    if (!Main.ReadIFD(S, Block[4] | Block[5] << 8, &Next)) return L;
    L.NextLink = uint32_t(Next);
    for (const auto& E : Main.Entries) L.Main.push_back(E.Tag);
    if (Main.FindTAG(exif::kTagExifIFDPointer) &&
        Sub.ReadIFD(S, uint64_t(Main.ReadInteger(exif::kTagExifIFDPointer, 0, 0))))
        for (const auto& E : Sub.Entries) L.Exif.push_back(E.Tag);
    if (Main.FindTAG(exif::kTagGPSIFDPointer) &&
        Sub.ReadIFD(S, uint64_t(Main.ReadInteger(exif::kTagGPSIFDPointer, 0, 0))))
        for (const auto& E : Sub.Entries) L.Gps.push_back(E.Tag);
    return L;
}

TEST(ExifWrite, OnlySetFieldsAreWritten) {
    RegisterCodecs();
    TIOParams P;
    P.EXIF_Make = "Acme";
    P.EXIF_ExposureTime = 0.004;
    // Page tags stay out of an EXIF block.
    P.XMP_Info = "<x:xmpmeta/>";
    P.TIFF_PageName = "page";
    P.TIFF_PhotoshopImageResources = {1, 2, 3};
    TBlockLayout L = Layout(BuildEXIFBlock(P, false));
    EXPECT_EQ(L.Main, (std::vector<uint16_t>{271, 274, 296, 34665}));
    EXPECT_EQ(L.Exif, (std::vector<uint16_t>{33434}));
    EXPECT_TRUE(L.Gps.empty());
    EXPECT_EQ(L.NextLink, 0u);
    {
        const std::vector<uint8_t> Block = BuildEXIFBlock(P, false);
        TIEMemoryStream S(Block);
        TIETIFFIFDReader Main, Exif;
        ASSERT_TRUE(Main.ReadIFD(S, Block[4] | Block[5] << 8));
        ASSERT_TRUE(Exif.ReadIFD(S, uint64_t(Main.ReadInteger(exif::kTagExifIFDPointer, 0, 0))));
        EXPECT_EQ(Exif.ReadRawData(33434), (std::vector<uint8_t>{1, 0, 0, 0, 250, 0, 0, 0}));
        // Short texts end in a 0 byte inside the entry.
        EXPECT_EQ(Main.GetDataNum(271), 5u);
    }

    // BrightnessValue: -1000 is unset, 0 a value. YCbCrPositioning only as 1 or 2.
    P.EXIF_BrightnessValue = 0;
    P.EXIF_YCbCrPositioning = 65535;
    L = Layout(BuildEXIFBlock(P, false));
    EXPECT_EQ(L.Exif, (std::vector<uint16_t>{33434, 37379}));
    EXPECT_EQ(std::count(L.Main.begin(), L.Main.end(), 531), 0);
    P.EXIF_YCbCrPositioning = 2;
    L = Layout(BuildEXIFBlock(P, false));
    EXPECT_EQ(std::count(L.Main.begin(), L.Main.end(), 531), 1);

    // GPS: with a version, the references decide which values go with them.
    P.EXIF_GPSVersionID = "2.2.0.0";
    P.EXIF_GPSLatitudeRef = "N";
    P.EXIF_GPSLatitudeDegrees = 48;
    P.EXIF_GPSLongitudeDegrees = 11;  // no reference: left out
    P.EXIF_GPSMapDatum = "WGS-84";
    L = Layout(BuildEXIFBlock(P, false));
    EXPECT_EQ(L.Gps, (std::vector<uint16_t>{0, 1, 2, 7, 11, 18}));
    EXPECT_EQ(std::count(L.Main.begin(), L.Main.end(), 34853), 1);

    // A thumbnail becomes the second directory, an old-style JPEG.
    TIEBitmap& Thumb = P.EXIF_Bitmap.Create();
    Thumb.Allocate(40, 30, ie24RGB);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            Thumb.SetPixels(x, y, TRGB{uint8_t(x * 6), uint8_t(y * 8), 90});
    const std::vector<uint8_t> WithThumb = BuildEXIFBlock(P, true);
    const std::vector<uint8_t> Tiff(WithThumb.begin() + 6, WithThumb.end());
    L = Layout(Tiff);
    ASSERT_NE(L.NextLink, 0u);
    TIEMemoryStream S(Tiff);
    TIETIFFIFDReader Second;
    ASSERT_TRUE(Second.ReadIFD(S, L.NextLink));
    EXPECT_EQ(Second.ReadInteger(259, 0, 0), 6);
    const int64_t JpegAt = Second.ReadInteger(513, 0, 0), JpegLen = Second.ReadInteger(514, 0, 0);
    ASSERT_GT(JpegLen, 0);
    ASSERT_LE(JpegAt + JpegLen, int64_t(Tiff.size()));
    TPictureIO Jpeg;
    ASSERT_TRUE(Jpeg.LoadFromBuffer(std::span(Tiff).subspan(size_t(JpegAt), size_t(JpegLen)), 3));
    EXPECT_EQ(Jpeg.IEBitmap().Width(), 40);
    EXPECT_EQ(Jpeg.IEBitmap().Height(), 30);
    const TRGB C = Jpeg.IEBitmap().GetPixels(20, 15);
    EXPECT_NEAR(C.r, 90, 12);  // TRGB is blue, green, red
    EXPECT_NEAR(C.g, 120, 12);
    EXPECT_NEAR(C.b, 120, 12);
    // Our reader gives the thumbnail back.
    TIOParams Back;
    ASSERT_TRUE(ParseEXIFBlock(WithThumb, Back, true));
    ASSERT_TRUE(Back.EXIF_Bitmap);
    EXPECT_EQ(Back.EXIF_Bitmap->Width(), 40);
    EXPECT_EQ(Back.EXIF_Bitmap->Height(), 30);
}

}  // namespace
}  // namespace tessaly
