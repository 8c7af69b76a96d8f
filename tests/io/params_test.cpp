/*
 * Tests TIOParams, the option record that travels with each load and save, in two ways: directly,
 * through its fields and coupled setters, and by name, through the field table from IOParamsFields
 * via GetFieldText and SetFieldText. The tests cover the printed defaults of a fresh record,
 * setters that mirror a value into related fields, ResetInfo and ResetEXIF clearing metadata but
 * keeping options, and SetDefaultParams reading the attached picture, the owner kind and the
 * process-wide LZW coders. They also cover deep copies and the table's round-trip, range and
 * rejection rules. The last test swaps in its own codec table and puts the registered one back
 * with RegisterCodecs.
 */
#include "io/params.h"

#include <gtest/gtest.h>

#include <set>

#include "codecs/codec_table.h"
#include "image/global_settings.h"
#include "io/codec_table.h"

namespace tessaly {
namespace {

// Looks a field up by name and returns its printed text; a failed lookup records a test failure
// that names the field.
std::string Text(const TIOParams& P, std::string_view Name) {
    std::string V;
    EXPECT_TRUE(P.GetFieldText(Name, V)) << Name;
    return V;
}

// Each case compares printed text, so the formatting is pinned as well as the value: enums print
// by name, colours as comma-separated triples, lists joined with semicolons, booleans as true or
// false.
TEST(IOParams, FreshRecordHasTheDocumentedDefaults) {
    const TIOParams P;
    const std::pair<const char*, const char*> Cases[] = {
        {"BitsPerSample", "8"},
        {"SamplesPerPixel", "3"},
        {"DpiX", "300"},
        {"DpiY", "300"},
        {"JPEG_Quality", "80"},
        {"JPEG_ColorSpace", "ioJPEG_YCbCr"},
        {"JPEG_DCTMethod", "ioJPEG_ISLOW"},
        {"JPEG_Scale", "ioJPEG_FULLSIZE"},
        {"JPEG_CromaSubsampling", "ioJPEG_HIGH"},
        {"PNG_Compression", "5"},
        {"PNG_Background", "0,0,0"},
        {"BMP_Version", "ioBMP_BM3"},
        {"GIF_Version", "GIF89a"},
        {"GIF_Action", "ioGIF_DrawBackground"},
        {"PCX_Compression", "ioPCX_RLE"},
        {"TGA_Compressed", "true"},
        {"TGA_Gamma", "2.2"},
        {"TGA_AspectRatio", "1"},
        {"TIFF_SubIndex", "-1"},
        {"TIFF_Orientation", "1"},
        {"TIFF_ByteOrder", "ioLittleEndian"},
        {"TIFF_PhotometInterpret", "ioTIFF_RGB"},
        {"J2000_Rate", "0.95"},
        {"J2000_ColorSpace", "ioJ2000_RGB"},
        {"ICO_Background", "255,255,255"},
        {"ICO_BitCount", "8;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0"},
        {"CUR_XHotSpot", "0"},
        {"CUR_YHotSpot", "0"},
        {"PS_Title", "No Title"},
        {"PS_Compression", "ioPS_G4FAX"},
        {"PDF_PaperHeight", "842"},
        {"PDF_Compression", "ioPDF_G4FAX"},
        {"SVG_ImageCompression", "8"},
        {"PSD_ReplaceLayers", "true"},
        {"HDP_ImageQuality", "0.9"},
        {"GetMetaData", "true"},
        {"EXIF_BrightnessValue", "-1000"},
        {"EXIF_ExposureTime", "-1"},
        {"EXIF_ISOSpeedRatings", "0;0"},
        {"EXIF_XResolution", "0"},
        {"EXIF_Orientation", "0"},
        {"EXIF_GPSLatitudeDegrees", "0"},
    };
    for (const auto& [Name, Want] : Cases) EXPECT_EQ(Text(P, Name), Want) << Name;
}

// Setters are coupled. DpiX writes EXIF_XResolution. The EXIF resolution setter truncates into the
// integer Dpi, so 150.9 gives DpiY 150. SetDpi sets both axes, SetImageIndex fans out to five
// per-format indices, and the orientation pair mirrors in both directions.
TEST(IOParams, SettersKeepRelatedFieldsInStep) {
    TIOParams P;
    P.SetDpiX(72);
    EXPECT_EQ(P.EXIF_XResolution(), 72.0);
    P.SetEXIF_YResolution(150.9);
    EXPECT_EQ(P.DpiY(), 150);
    P.SetDpi(96);
    EXPECT_EQ(P.DpiX(), 96);
    EXPECT_EQ(P.EXIF_YResolution(), 96.0);
    P.SetImageIndex(2);
    EXPECT_EQ(P.GIF_ImageIndex, 2);
    EXPECT_EQ(P.TIFF_ImageIndex, 2);
    EXPECT_EQ(P.DCX_ImageIndex, 2);
    EXPECT_EQ(P.ICO_ImageIndex, 2);
    EXPECT_EQ(P.CUR_ImageIndex, 2);
    P.SetEnableAdjustOrientation(true);
    EXPECT_TRUE(P.JPEG_EnableAdjustOrientation && P.TIFF_EnableAdjustOrientation);
    P.SetEXIF_Orientation(6);
    EXPECT_EQ(P.TIFF_Orientation(), 6);
    P.SetTIFF_Orientation(3);
    EXPECT_EQ(P.EXIF_Orientation(), 3);
    // The same side effects apply when the fields are set through the table.
    std::string E;
    ASSERT_TRUE(P.SetFieldText("ImageIndex", "4", E)) << E;
    EXPECT_EQ(P.GIF_ImageIndex, 4);
    // By name, "DpiY" goes through the same coupling, so 200 shows up as the double 200.0 in
    // EXIF_YResolution.
    ASSERT_TRUE(P.SetFieldText("DpiY", "200", E)) << E;
    EXPECT_EQ(P.EXIF_YResolution(), 200.0);
}

// Metadata (text keys, comments, XMP, EXIF, JPEG markers) is what a reset clears. Options such as
// compression and quality must survive it.
TEST(IOParams, ResetInfoClearsMetadataButKeepsOptions) {
    TIOParams P;
    P.PNG_TextKeys = {"Title"};
    P.PNG_Compression = 9;
    P.JPEG_Quality = 42;
    P.XMP_Info = "<x/>";
    P.GIF_Comments = {"hi"};
    P.EXIF_Make = "Cam";
    P.EXIF_HasEXIFData = true;
    const uint8_t Icc[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    const uint8_t Exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M'};
    // Three markers are added: APP2 (0xE2) with ICC data, APP1 (0xE1) with EXIF data, and a
    // three-byte COM (0xFE) segment.
    P.JPEG_MarkerList.AddMarker(0xE2, Icc);
    P.JPEG_MarkerList.AddMarker(0xE1, Exif);
    P.JPEG_MarkerList.AddMarker(0xFE, std::span<const uint8_t>(Exif, 3));

    // Q is copied afresh from P before each reset, so each reset starts from the same three
    // markers and filled metadata.
    TIOParams Q = P;
    Q.ResetInfo(ierJPEGMarkers);  // without ierICC the ICC segment stays
    // Of the three markers only the APP2 one is left; the APP1 and COM segments are gone, and XMP
    // is untouched because it is not in the set.
    ASSERT_EQ(Q.JPEG_MarkerList.Count(), 1);
    EXPECT_EQ(Q.JPEG_MarkerList[0].MarkerType, 0xE2);
    EXPECT_EQ(Q.XMP_Info, "<x/>");

    Q = P;
    Q.ResetEXIF();  // drops only the first EXIF APP1 segment
    // The count goes from 3 to 2: APP2 and COM remain. The EXIF text fields and the
    // EXIF_HasEXIFData flag are cleared as well.
    EXPECT_EQ(Q.JPEG_MarkerList.Count(), 2);
    EXPECT_EQ(Q.JPEG_MarkerList.IndexOf(0xE1), -1);
    EXPECT_TRUE(Q.EXIF_Make.empty());
    EXPECT_FALSE(Q.EXIF_HasEXIFData);

    P.ResetInfo();  // empty set: everything
    EXPECT_TRUE(P.PNG_TextKeys.empty());
    EXPECT_TRUE(P.GIF_Comments.empty());
    EXPECT_TRUE(P.XMP_Info.empty());
    EXPECT_EQ(P.JPEG_MarkerList.Count(), 0);
    // The compression level 9 and quality 42, set before the full reset, are still in place
    // afterwards.
    EXPECT_EQ(P.PNG_Compression, 9);
    EXPECT_EQ(P.JPEG_Quality, 42);
}

// A record owned by iepoPictureIO takes its 40x30 size from the bitmap when it is built. Its reset
// brings Dpi back to 300 and the hot spot to 0, and drops the EXIF thumbnail. A record owned by
// iepoBitmap keeps its 72 dpi.
TEST(IOParams, SetDefaultParamsTakesTheAttachedPictureAndOwnerRules) {
    TIEBitmap B(40, 30, ie24RGB);
    TIOParams P(iepoPictureIO, &B);
    EXPECT_EQ(P.Width, 40);
    EXPECT_EQ(P.Height, 30);
    P.SetDpi(72);
    P.CUR_XHotSpot = 5;
    // EXIF_Bitmap is an optional holder: Create makes a bitmap, and its boolean test turns false
    // once the reset drops it.
    P.EXIF_Bitmap.Create().Allocate(2, 2, ie24RGB);
    P.SetDefaultParams();
    EXPECT_EQ(P.DpiX(), 300);
    EXPECT_EQ(P.CUR_XHotSpot, 0);
    EXPECT_FALSE(P.EXIF_Bitmap);
    // A record owned by a picture keeps its resolution.
    TIOParams Owned(iepoBitmap, &B);
    Owned.SetDpi(72);
    Owned.SetDefaultParams();
    EXPECT_EQ(Owned.DpiX(), 72);
}

TEST(IOParams, NewRecordsTakeTheGlobalLzwCoders) {
    // Replaced process-wide, the coders reach every record made or reset afterwards; null (the
    // start value) means each codec's built-in coder.
    TIEGlobalSettings& G = IEGlobalSettings();
    // The saved copy is restored before the final checks. EXPECT, unlike ASSERT, does not leave
    // the function early, so the restore always runs and later tests never inherit these coders.
    const TIEGlobalSettings Saved = G;
    G.DefTIFF_LZWCOMPFUNC = [](std::span<const uint8_t>, std::vector<uint8_t>& Out) {
        Out.push_back(1);
    };
    G.DefTIFF_LZWDECOMPFUNC = [](std::span<const uint8_t>, std::vector<uint8_t>&, size_t) {
        return false;
    };
    G.DefGIF_LZWCOMPFUNC = [](std::span<const uint8_t>, int, std::vector<uint8_t>&) {};
    G.DefGIF_LZWDECOMPFUNC = [](std::span<const uint8_t>, int, std::vector<uint8_t>&, size_t) {
        return true;
    };
    TIOParams P;
    EXPECT_EQ(P.TIFF_LZWCompFunc, G.DefTIFF_LZWCOMPFUNC);
    EXPECT_EQ(P.TIFF_LZWDecompFunc, G.DefTIFF_LZWDECOMPFUNC);
    EXPECT_EQ(P.GIF_LZWCompFunc, G.DefGIF_LZWCOMPFUNC);
    EXPECT_EQ(P.GIF_LZWDecompFunc, G.DefGIF_LZWDECOMPFUNC);
    G = Saved;
    // The restore must come first; SetDefaultParams then reads the restored globals and brings the
    // coders back to null.
    P.SetDefaultParams();
    EXPECT_EQ(P.TIFF_LZWCompFunc, nullptr);
    EXPECT_EQ(P.GIF_LZWDecompFunc, nullptr);
}

// Assign duplicates the EXIF thumbnail. The two bitmap pointers differ, yet the pixel value 9 is
// carried across, so changing one record's thumbnail cannot affect the other.
TEST(IOParams, CopiesAreDeep) {
    TIOParams P;
    P.EXIF_Bitmap.Create().Allocate(3, 2, ie8g);
    P.EXIF_Bitmap->GetScanLine(0)[0] = 9;
    TIOParams Q;
    Q.Assign(P);
    ASSERT_TRUE(Q.EXIF_Bitmap);
    EXPECT_NE(Q.EXIF_Bitmap.get(), P.EXIF_Bitmap.get());
    EXPECT_EQ(Q.EXIF_Bitmap->GetScanLine(0)[0], 9);
}

// For each table row the name must be new to the set. For a settable row, the text a fresh record
// prints must be accepted by the setter and printed back unchanged. Rows with no setter are
// checked only for uniqueness.
TEST(IOParamsTable, EveryFieldIsListedOnceAndRoundTripsThroughText) {
    std::set<std::string_view> Names;
    for (const TIOParamField& F : IOParamsFields()) {
        EXPECT_TRUE(Names.insert(F.Name).second) << "listed twice: " << F.Name;
        TIOParams P;
        const std::string V = F.Get(P);
        if (!F.Set) continue;
        std::string E;
        EXPECT_TRUE(F.Set(P, V, E)) << F.Name << "=" << V << ": " << E;
        EXPECT_EQ(F.Get(P), V) << F.Name;
    }
    // Spot checks that the table covers each prefix and the metadata holders.
    for (const char* N : {"FileName",          "JPEG_MarkerList",
                          "PNG_Filter",        "BMP_Compression",
                          "GIF_LZWCompFunc",   "PCX_Version",
                          "TGA_Date",          "TIFF_BigTIFF",
                          "J2000_ScalableBy",  "ICO_Sizes",
                          "CUR_Background",    "PS_PaperWidth",
                          "PDF_Producer",      "SVG_ImageCompression",
                          "PSD_SelectLayer",   "HDP_Lossless",
                          "IPTC_Info",         "XMP_Info",
                          "EXIF_GPSDateStamp", "EXIF_Bitmap",
                          "InputICC"})
        EXPECT_TRUE(Names.count(N)) << N;
}

// DefaultText is what SetDefaultParams brings a field back to: every settable field is
// changed, the record reset, and each field prints its default text again.
TEST(IOParamsTable, SetDefaultParamsBringsEveryFieldBackToItsDefaultText) {
    // For each settable field, candidate texts are tried until one is accepted and prints
    // differently from DefaultText. Enum names come first, then the range ends, then a fixed mix
    // of booleans, numbers, a triple, a size and junk.
    TIOParams P;
    std::vector<const TIOParamField*> Changed;
    for (const TIOParamField& F : IOParamsFields()) {
        if (!F.Set || F.Name == "TGA_Date") continue;  // the date is the time of the reset
        const std::string Default = F.DefaultText();
        std::vector<std::string> Candidates(F.EnumNames.begin(), F.EnumNames.end());
        if (F.HasRange())
            for (double V : {F.Minimum, F.Maximum}) Candidates.push_back(std::to_string(V));
        for (const char* C : {"true", "false", "7", "-3", "0.5", "1,2,3", "3x4", "zz"})
            Candidates.emplace_back(C);
        // std::to_string on a double prints six decimals, so for ranged integer fields each
        // candidate is cut at its dot: "9.000000" becomes "9", "0.5" becomes "0", and "1,2,3" has
        // no dot and stays whole.
        if (F.Type == iptInteger && F.HasRange())
            for (std::string& C : Candidates) C = C.substr(0, C.find('.'));
        bool Done = false;
        for (const std::string& C : Candidates) {
            std::string E;
            if (F.Set(P, C, E) && F.Get(P) != Default) {
                Done = true;
                break;
            }
        }
        // The only field allowed to find no differing value is an enum with a single name, which
        // has nothing else to take.
        if (Done)
            Changed.push_back(&F);
        else
            EXPECT_EQ(F.EnumNames.size(), 1u) << "no other value found for " << F.Name;
    }
    // More than 150 fields must have been changed, so the reset check covers most of the table
    // instead of passing on a handful.
    EXPECT_GT(Changed.size(), 150u);
    P.SetDefaultParams();
    // All the changes were made in the one record P, so a single SetDefaultParams call has to
    // restore every one of them.
    for (const TIOParamField* F : Changed) EXPECT_EQ(F->Get(P), F->DefaultText()) << F->Name;
}

// The range a field publishes (which the save-options dialog takes for its editors) is the
// range its setter enforces: both ends accepted, one step beyond refused.
TEST(IOParamsTable, PublishedRangesAreTheAcceptedOnes) {
    int Ranged = 0;
    for (const TIOParamField& F : IOParamsFields()) {
        if (!F.HasRange()) continue;
        ++Ranged;
        // A field that publishes a range must have a setter to enforce it; ASSERT ends the test at
        // the first field that does not.
        ASSERT_TRUE(F.Set) << F.Name;
        const bool Whole = F.Type == iptInteger;
        auto Text = [&](double V) {
            return Whole ? std::to_string(int64_t(V)) : std::to_string(V);
        };
        // Integer fields step by 1 and print as whole numbers. Other types step by 0.001, which
        // survives std::to_string's six decimals; for example, a maximum of 1 is tried as
        // "1.001000".
        const double Step = Whole ? 1 : 0.001;
        TIOParams P;
        std::string E;
        for (double V : {F.Minimum, F.Maximum})
            EXPECT_TRUE(F.Set(P, Text(V), E)) << F.Name << "=" << Text(V) << ": " << E;
        for (double V : {F.Minimum - Step, F.Maximum + Step})
            EXPECT_FALSE(F.Set(P, Text(V), E)) << F.Name << "=" << Text(V);
    }
    EXPECT_GE(Ranged, 8);  // depth, qualities, smoothing, compression levels, J2000_Rate
}

// Enums accept a name or a number: "1" gives ioBMP_RLE. "#ff8000" stores {0,0x80,0xff} and "1,2,3"
// stores {3,2,1}, so a colour's text runs from red to blue while TRGB holds blue first. Lists
// split on ';' and sizes are written "WxH".
TEST(IOParamsTable, SetsValuesByNameAndRejectsBadOnes) {
    TIOParams P;
    std::string E;
    ASSERT_TRUE(P.SetFieldText("TIFF_Compression", "ioTIFF_LZW", E)) << E;
    EXPECT_EQ(P.TIFF_Compression, ioTIFF_LZW);
    ASSERT_TRUE(P.SetFieldText("BMP_Compression", "1", E));
    EXPECT_EQ(P.BMP_Compression, ioBMP_RLE);
    ASSERT_TRUE(P.SetFieldText("JPEG_Quality", "75", E));
    EXPECT_EQ(P.JPEG_Quality, 75);
    ASSERT_TRUE(P.SetFieldText("PNG_Background", "#ff8000", E));
    EXPECT_EQ(P.PNG_Background, (TRGB{0, 0x80, 0xff}));
    ASSERT_TRUE(P.SetFieldText("GIF_TranspColor", "1,2,3", E));
    EXPECT_EQ(P.GIF_TranspColor, (TRGB{3, 2, 1}));
    ASSERT_TRUE(P.SetFieldText("PNG_TextKeys", "a;b", E));
    EXPECT_EQ(P.PNG_TextKeys, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(P.SetFieldText("ICO_Sizes", "16x16;32x32", E));
    EXPECT_EQ(P.ICO_Sizes[1], (TIOICOSize{32, 32}));
    ASSERT_TRUE(P.SetFieldText("J2000_Rate", "0.5", E));
    EXPECT_EQ(P.J2000_Rate, 0.5);
    ASSERT_TRUE(P.SetFieldText("TGA_Date", "2020-02-29 12:34:56", E)) << E;
    EXPECT_EQ(Text(P, "TGA_Date"), "2020-02-29 12:34:56");

    // Bad texts include out-of-range numbers, trailing junk, empty text, unknown enum names or
    // numbers, short or out-of-range colours, and a list of 17 where the ICO_BitCount default
    // holds 16.
    const std::pair<const char*, const char*> Bad[] = {
        {"JPEG_Quality", "0"},
        {"JPEG_Quality", "101"},
        {"JPEG_Quality", "7x"},
        {"JPEG_Quality", ""},
        {"PNG_Compression", "10"},
        {"TIFF_ZIPCompression", "3"},  // 0 fastest, 1 default, 2 best: no zlib levels
        {"TIFF_ZIPCompression", "-1"},
        {"BitsPerSample", "0"},
        {"TIFF_Compression", "ioTIFF_FOO"},
        {"TIFF_Compression", "12"},
        {"PNG_Interlaced", "maybe"},
        {"J2000_Rate", "nan"},
        {"PNG_Background", "1,2"},
        {"PNG_Background", "1,2,300"},
        {"DpiX", "99999999999"},
        {"TGA_Date", "yesterday"},
        {"ICO_BitCount", "1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17"},
        {"JPEG_MarkerList", "x"},
        {"ColorMapCount", "3"},
    };
    for (const auto& [Name, Value] : Bad) {
        // A full copy is taken before each attempt, so any partial write by a failed set would
        // show up as changed text.
        const TIOParams Before = P;
        E.clear();
        EXPECT_FALSE(P.SetFieldText(Name, Value, E)) << Name << "=" << Value;
        EXPECT_NE(E.find(Name), std::string::npos) << E;
        EXPECT_EQ(Text(P, Name), Text(Before, Name)) << "changed by a failed set: " << Name;
    }
    // An unknown name fails with exactly this message, and a read by that name returns false.
    EXPECT_FALSE(P.SetFieldText("NoSuchField", "1", E));
    EXPECT_EQ(E, "unknown field \"NoSuchField\"");
    std::string V;
    EXPECT_FALSE(P.GetFieldText("NoSuchField", V));
}

// Fields a family defines in its own descriptor: reached by name like the built-in ones,
// checked by their type, range and value names, at their default until set, reset with the
// rest of the record, and copied with it.
TEST(FamilyFields, AreSetCheckedAndResetLikeBuiltInFields) {
    static constexpr std::string_view kChroma[] = {"444", "422", "420"};
    // The four fields cover integer, boolean, double and enum. Their defaults (7, false, 1, "420")
    // and ranges (1..9, 0..25) are what the cases below check against.
    static const TIOParamField kFields[] = {
        IEFamilyField<"FAKE_Effort">(iptInteger, "7", 1, 9),
        IEFamilyField<"FAKE_Lossless">(iptBoolean, "false"),
        IEFamilyField<"FAKE_Distance">(iptDouble, "1", 0, 25),
        IEFamilyField<"FAKE_Chroma">(iptEnum, "420", 0, 0, kChroma),
    };
    // The entry ties the fields to prefix "FAKE". IESetCodecTable replaces the process-wide table,
    // which is why RegisterCodecs must run before the test ends.
    static const TIECodecEntry kTable[] = {
        {.FileType = 35, .OptionPrefix = "FAKE", .Fields = kFields}};
    IESetCodecTable(kTable);
    TIOParams P;
    std::string V, E;
    ASSERT_TRUE(P.GetFieldText("FAKE_Effort", V));
    EXPECT_EQ(V, "7");
    // An enum's integer is its index in the name list: the default "420" is third in kChroma, so
    // it gives 2.
    EXPECT_EQ(P.FormatOptionInt("FAKE_Chroma"), 2);
    // Each case gives the text and whether it should be accepted, then the text stored afterwards.
    // A refused value leaves the earlier one: "10" after "9" still reads "9". "yes" is stored as
    // "true", and "1" selects "422", the name at index 1.
    const struct {
        const char* Field;
        const char* Value;
        bool Ok;
        const char* Stored;
    } Cases[] = {
        {"FAKE_Effort", "9", true, "9"},       {"FAKE_Effort", "10", false, "9"},
        {"FAKE_Effort", "x", false, "9"},      {"FAKE_Lossless", "yes", true, "true"},
        {"FAKE_Distance", "0.5", true, "0.5"}, {"FAKE_Distance", "-1", false, "0.5"},
        {"FAKE_Chroma", "444", true, "444"},   {"FAKE_Chroma", "1", true, "422"},
        {"FAKE_Chroma", "411", false, "422"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(P.SetFieldText(C.Field, C.Value, E), C.Ok) << C.Field << "=" << C.Value;
        if (!C.Ok) {
            EXPECT_NE(E.find(C.Field), std::string::npos) << E;
        }
        ASSERT_TRUE(P.GetFieldText(C.Field, V));
        EXPECT_EQ(V, C.Stored) << C.Field << "=" << C.Value;
    }
    EXPECT_EQ(P.FormatOptionInt("FAKE_Effort"), 9);
    EXPECT_TRUE(P.FormatOptionBool("FAKE_Lossless"));
    EXPECT_DOUBLE_EQ(P.FormatOptionDouble("FAKE_Distance"), 0.5);
    EXPECT_EQ(P.FormatOptionInt("FAKE_Chroma"), 1);
    // A copy carries the family values, and SetDefaultParams brings them back to their declared
    // defaults, 7 and false.
    const TIOParams Copy = P;
    EXPECT_EQ(Copy.FormatOptionInt("FAKE_Effort"), 9);
    P.SetDefaultParams();
    EXPECT_EQ(P.FormatOptionInt("FAKE_Effort"), 7);
    EXPECT_FALSE(P.FormatOptionBool("FAKE_Lossless"));
    // With the registered table back in place, the fake family's names no longer resolve, so no
    // later test sees them.
    RegisterCodecs();
    EXPECT_FALSE(P.SetFieldText("FAKE_Effort", "3", E));  // gone with its table
}

}  // namespace
}  // namespace tessaly
