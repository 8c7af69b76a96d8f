// The JPEG writer's EXIF segment: the loaded segment goes out byte for byte while the EXIF
// fields still say what it says, and is rebuilt from the fields once they were changed;
// oversized blocks lose the thumbnail, then the whole block, with a warning. Camera photos
// given a new artist read in exiftool and exiv2 with every tag of the field table unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/codec_table.h"
#include "codecs/exif/exif_edit.h"
#include "codecs/exif/exif_read.h"
#include "codecs/exif/exif_table.h"
#include "codecs/exif/exif_write.h"
#include "codecs/tiff/exif_block.h"
#include "io/picture_io.h"
#include "peer_decode.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
namespace fs = std::filesystem;
using exif::ExifFields;
using exif::TExifField;
using exif::TExifKind;

fs::path Photo(const std::string& Name) { return fs::path(TESSALY_CORPUS) / "photos" / Name; }

// Loads a camera photo at 1/8 of its size (the metadata are the same, the decode is fast).
bool LoadSmall(TPictureIO& IO, const fs::path& Path) {
    IO.Params().JPEG_Scale = ioJPEG_EIGHTH;
    return IO.LoadFromFile(Path, ioJPEG) && !IO.Aborting();
}

std::vector<uint8_t> SaveJpeg(TPictureIO& IO) {
    TIEMemoryStream Out;
    if (!IO.SaveToStream(Out, ioJPEG)) return {};
    return std::vector<uint8_t>(Out.Bytes().begin(), Out.Bytes().end());
}

// The data of every EXIF APP1 segment of a JPEG file, in file order.
std::vector<std::vector<uint8_t>> ExifSegments(const std::vector<uint8_t>& Jpeg) {
    std::vector<std::vector<uint8_t>> Out;
    size_t i = 2;
    while (i + 4 <= Jpeg.size() && Jpeg[i] == 0xFF && Jpeg[i + 1] != 0xDA) {
        const size_t Len = size_t(Jpeg[i + 2] << 8 | Jpeg[i + 3]);
        if (Len < 2 || i + 2 + Len > Jpeg.size()) break;
        if (Jpeg[i + 1] == 0xE1 && Len >= 8 && std::memcmp(&Jpeg[i + 4], "Exif\0\0", 6) == 0)
            Out.emplace_back(Jpeg.begin() + ptrdiff_t(i + 4),
                             Jpeg.begin() + ptrdiff_t(i + 2 + Len));
        i += 2 + Len;
    }
    return Out;
}

// "" when every field of the table other than Skip holds the same value in A and B.
std::string DiffFields(TIOParams& A, TIOParams& B, std::string_view Skip) {
    for (const TExifField& F : ExifFields()) {
        if (F.Name == Skip) continue;
        if (F.Kind == TExifKind::Number) {
            for (int i = 0; i < F.Count; ++i) {
                const double a = F.Get(A, i), b = F.Get(B, i);
                if (std::fabs(a - b) > 1e-8 * std::max(1.0, std::fabs(a)))
                    return std::string(F.Name) + ": " + std::to_string(a) + " vs " +
                           std::to_string(b);
            }
        } else if (*F.Text(A) != *F.Text(B)) {
            return std::string(F.Name) + ": \"" + *F.Text(A) + "\" vs \"" + *F.Text(B) + "\"";
        }
    }
    return {};
}

// What each kind of edit after the load does to the EXIF segment of the saved file.
TEST(JpegExifRebuild, SegmentKeptUntilTheFieldsChange) {
    RegisterCodecs();
    // Maker note, thumbnail, GPS directory, orientation 8.
    const fs::path Path = Photo("Leica_T_Typ_701_.jpg");
    if (!fs::exists(Path)) GTEST_SKIP() << "corpus absent";
    const auto Original = ExifSegments(ReadAll(Path));
    ASSERT_EQ(Original.size(), 1u);
    enum TOutcome { Same, Patched, Rebuilt };
    struct TCase {
        const char* Name;
        void (*Edit)(TIOParams&);
        TOutcome Outcome;
    } Cases[] = {
        {"nothing changed", [](TIOParams&) {}, Same},
        // Orientation is patched into the kept segment, the other bytes stay.
        {"orientation", [](TIOParams& P) { P.SetEXIF_Orientation(6); }, Patched},
        // The resolution follows DpiX/DpiY (a JFIF density sets it too): no rebuild for it.
        {"resolution", [](TIOParams& P) { P.SetDpi(96); }, Same},
        {"artist", [](TIOParams& P) { P.EXIF_Artist = "Tessaly Test"; }, Rebuilt},
        {"GPS fields cleared", [](TIOParams& P) { ClearEXIFGPSFields(P); }, Rebuilt},
        {"maker note dropped", [](TIOParams& P) { P.EXIF_MakerNote.clear(); }, Rebuilt},
        {"thumbnail changed",
         [](TIOParams& P) {
             P.EXIF_Bitmap->Pixels_ie24RGB(0, 0) = TRGB{1, 2, 3};
         },
         Rebuilt},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TIEBitmap Picture;
        TPictureIO IO(Picture);
        ASSERT_TRUE(LoadSmall(IO, Path));
        ASSERT_TRUE(IO.Params().EXIF_Bitmap && !IO.Params().EXIF_Bitmap->IsEmpty());
        ASSERT_FALSE(IO.Params().EXIF_GPSVersionID.empty());
        ASSERT_FALSE(IO.Params().EXIF_MakerNote.empty());
        TIOParams Edited = IO.Params();
        C.Edit(IO.Params());
        C.Edit(Edited);
        const auto Saved = ExifSegments(SaveJpeg(IO));
        ASSERT_EQ(Saved.size(), 1u);
        EXPECT_TRUE(IO.Warnings().empty());
        if (C.Outcome == Same) {
            EXPECT_TRUE(Saved[0] == Original[0]);
        } else if (C.Outcome == Patched) {
            std::vector<uint8_t> Want = Original[0];
            ASSERT_TRUE(SetEXIFBlockOrientation(std::span(Want).subspan(6), 6));
            EXPECT_TRUE(Saved[0] == Want);
        } else {
            EXPECT_FALSE(Saved[0] == Original[0]);
            // The rebuilt segment holds exactly the edited fields.
            TIOParams Back;
            ASSERT_TRUE(ParseEXIFBlock(Saved[0], Back, true));
            EXPECT_EQ(DiffFields(Edited, Back, "EXIF_Orientation"), "");
            EXPECT_EQ(Back.EXIF_Orientation(), Edited.EXIF_Orientation());
            ASSERT_TRUE(Back.EXIF_Bitmap);
            EXPECT_EQ(Back.EXIF_Bitmap->Width(), Edited.EXIF_Bitmap->Width());
        }
    }
}

// EXIF fields set without a loaded segment (by a caller, or read from another format) are
// written when EXIF_HasEXIFData says there are EXIF data, and only then.
TEST(JpegExifRebuild, FieldsWithoutALoadedSegment) {
    RegisterCodecs();
    for (bool Has : {true, false}) {
        TIEBitmap Picture(24, 16, ie24RGB);
        TPictureIO IO(Picture);
        IO.Params().EXIF_HasEXIFData = Has;
        IO.Params().EXIF_Make = "Acme";
        IO.Params().EXIF_ExposureBiasValue = -1.0 / 3;
        const auto Saved = ExifSegments(SaveJpeg(IO));
        if (!Has) {
            EXPECT_TRUE(Saved.empty());
            continue;
        }
        ASSERT_EQ(Saved.size(), 1u);
        TIOParams Back;
        ASSERT_TRUE(ParseEXIFBlock(Saved[0], Back, true));
        EXPECT_EQ(Back.EXIF_Make, "Acme");
        EXPECT_DOUBLE_EQ(Back.EXIF_ExposureBiasValue, -1.0 / 3);
    }
}

// A photo whose EXIF resolution is per centimetre (200 dpcm, no JFIF density) loads with
// DpiX per inch (508); a segment rebuilt from its fields states that per inch too, not 508
// per centimetre.
TEST(JpegExifRebuild, ResolutionPerCentimetreStaysTheSame) {
    RegisterCodecs();
    const fs::path Path = fs::path(TESSALY_CORPUS) / "jpeg" / "pillow" / "exif-200dpcm.jpg";
    if (!fs::exists(Path)) GTEST_SKIP() << "corpus absent";
    TIEBitmap Picture;
    TPictureIO IO(Picture);
    ASSERT_TRUE(IO.LoadFromFile(Path, ioJPEG));
    ASSERT_EQ(IO.Params().DpiX(), 508);
    IO.Params().EXIF_Artist = "Tessaly Test";
    const auto Saved = ExifSegments(SaveJpeg(IO));
    ASSERT_EQ(Saved.size(), 1u);
    TIOParams Back;
    ASSERT_TRUE(ParseEXIFBlock(Saved[0], Back, true));
    EXPECT_EQ(Back.EXIF_ResolutionUnit, 2);
    EXPECT_DOUBLE_EQ(Back.EXIF_XResolution(), 508);
    EXPECT_DOUBLE_EQ(Back.EXIF_YResolution(), 508);
    EXPECT_EQ(IO.Params().EXIF_ResolutionUnit, 3);  // the fields themselves are unchanged
}

// A block too large for one segment (65533 bytes) loses its thumbnail first, then itself; the
// loaded segment does not stand in for it, and the save succeeds with a warning.
TEST(JpegExifRebuild, OversizedBlocksAreCutWithAWarning) {
    RegisterCodecs();
    const fs::path Path = Photo("Nikon_D90.jpg");
    if (!fs::exists(Path)) GTEST_SKIP() << "corpus absent";
    // A thumbnail of noise, whose old-style JPEG alone exceeds the segment.
    TIEBitmap Noise(400, 300, ie24RGB);
    uint32_t Seed = 12345;
    for (int y = 0; y < Noise.Height(); ++y) {
        uint8_t* Row = Noise.GetScanLine(y);
        for (int x = 0; x < Noise.Width() * 3; ++x)
            Row[x] = uint8_t((Seed = Seed * 1103515245 + 12345) >> 16);
    }
    struct TCase {
        const char* Name;
        bool BigThumbnail;
        size_t CommentLength;
        size_t Segments;
        const char* Warning;
    } Cases[] = {
        {"thumbnail too large", true, 0, 1, "EXIF-Vorschaubild weggelassen"},
        {"fields too large", false, 70000, 0, "EXIF-Daten weggelassen"},
        {"both too large", true, 70000, 0, "EXIF-Daten weggelassen"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TIEBitmap Picture;
        TPictureIO IO(Picture);
        ASSERT_TRUE(LoadSmall(IO, Path));
        TIOParams& P = IO.Params();
        if (C.BigThumbnail) P.EXIF_Bitmap.Create().Assign(Noise);
        if (C.CommentLength) {
            P.EXIF_UserCommentCode = std::string("ASCII\0\0\0", 8);
            P.EXIF_UserComment.assign(C.CommentLength, 'c');
        }
        const std::vector<uint8_t> Jpeg = SaveJpeg(IO);
        ASSERT_FALSE(Jpeg.empty()) << IO.AbortReason();
        const auto Saved = ExifSegments(Jpeg);
        ASSERT_EQ(Saved.size(), C.Segments);
        ASSERT_EQ(IO.Warnings().size(), 1u);
        EXPECT_EQ(IO.Warnings()[0].rfind(C.Warning, 0), 0u) << IO.Warnings()[0];
        if (!Saved.empty()) {
            TIOParams Back;
            ASSERT_TRUE(ParseEXIFBlock(Saved[0], Back, true));
            EXPECT_FALSE(Back.EXIF_Bitmap && !Back.EXIF_Bitmap->IsEmpty());
            EXPECT_EQ(Back.EXIF_Model, "NIKON D90");
        }
        // The thumbnail stays in the parameters for a later save to another format.
        EXPECT_EQ(P.EXIF_Bitmap && !P.EXIF_Bitmap->IsEmpty(), true);
    }
}

// Every camera photo of the corpus, given a new artist and saved, reads in exiftool and in
// exiv2 with every tag of the field table as in the original, and exiftool's validation finds
// nothing new beyond the two allowed kinds of warning (see compare_exif_tags.py).
TEST(JpegExifRebuild, CameraPhotosReadTheSameInExiftoolAndExiv2) {
    for (const char* Tool : {"/usr/bin/exiftool", "/usr/bin/exiv2", "/usr/bin/python3"})
        ASSERT_TRUE(fs::exists(Tool)) << Tool << " missing: run scripts/install-deps.sh";
    RegisterCodecs();
    TTempDir Dir;
    std::string Files;
    int Count = 0;
    for (const auto& Path : CorpusFiles({"photos"})) {
        TIEBitmap Picture;
        TPictureIO IO(Picture);
        ASSERT_TRUE(LoadSmall(IO, Path)) << Path;
        ASSERT_TRUE(IO.Params().EXIF_HasEXIFData) << Path;
        IO.Params().EXIF_Artist = "Tessaly Test";
        const fs::path Out = Dir.Path() / (Path.stem().string() + ".jpg");
        WriteAll(Out, SaveJpeg(IO));
        EXPECT_TRUE(IO.Warnings().empty()) << Path;
        Files += " '" + Path.string() + "' '" + Out.string() + "'";
        ++Count;
    }
    ASSERT_GE(Count, 5);
    std::string Covered;
    for (const TExifField& F : ExifFields()) {
        const char* G = F.Ifd == exif::TExifIFD::Main   ? "IFD0"
                        : F.Ifd == exif::TExifIFD::Exif ? "ExifIFD"
                        : F.Ifd == exif::TExifIFD::GPS  ? "GPS"
                                                        : "InteropIFD";
        Covered += (Covered.empty() ? "" : ",") + std::string(G) + ":" + std::to_string(F.Tag);
    }
    const std::string Cmd = "/usr/bin/python3 '" TESSALY_TOOLS "/compare_exif_tags.py' --covered " +
                            Covered + " --set 'IFD0:315=Tessaly Test'" + Files + " 2>&1";
    std::string Output;
    int Status = -1;
    if (FILE* F = popen(Cmd.c_str(), "r")) {
        char Buf[4096];
        size_t N;
        while ((N = fread(Buf, 1, sizeof Buf, F)) > 0) Output.append(Buf, N);
        Status = pclose(F);
    }
    EXPECT_EQ(Status, 0) << Output;
    EXPECT_NE(Output.find("in " + std::to_string(Count) + " pairs"), std::string::npos) << Output;

    // The photo taken at -1/3 EV still says -1/3 EV, to both tools.
    const std::string Bias = (Dir.Path() / "Issue_266.jpg").string();
    std::string Values;
    if (FILE* F = popen(("/usr/bin/exiftool -n -s3 -ExposureCompensation '" + Bias +
                         "'; /usr/bin/exiv2 -q -Pv -K Exif.Photo.ExposureBiasValue '" + Bias + "'")
                            .c_str(),
                        "r")) {
        char Buf[256];
        size_t N;
        while ((N = fread(Buf, 1, sizeof Buf, F)) > 0) Values.append(Buf, N);
        pclose(F);
    }
    EXPECT_EQ(Values, "-0.3333333333\n-1/3\n");
}

}  // namespace
}  // namespace tessaly
