// The TIFF tag editor: every corpus TIFF and HD Photo file rewritten and compared with the
// original by libtiff's tiffcmp and by JxrDecApp; tag and page operations checked with
// tiffdump and tiffinfo; hostile structures refused or read within bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "codecs/codec_table.h"
#include "codecs/exif/tiff_ifd_read.h"
#include "codecs/tiff/tiff_handler.h"
#include "io/picture_io.h"
#include "reference_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
using namespace tessaly::tiff;

std::string RunCapture(const std::string& Command) {
    std::string Out;
    if (FILE* P = popen(Command.c_str(), "r")) {
        char Buffer[4096];
        size_t N;
        while ((N = fread(Buffer, 1, sizeof Buffer, P)) > 0) Out.append(Buffer, N);
        pclose(P);
    }
    return Out;
}

std::vector<fs::path> CorpusTiffs() {
    std::vector<fs::path> Out;
    for (const fs::path& F : FilesBelow(CorpusDir() / "tiff")) {
        std::string Ext = F.extension().string();
        for (char& C : Ext) C = char(std::tolower(static_cast<unsigned char>(C)));
        if (Ext == ".tif" || Ext == ".tiff" || Ext == ".g3") Out.push_back(F);
    }
    return Out;
}

// A classic little-endian TIFF built from entries: values of more than 4 bytes go after
// the directory. Links chain the directories in the order given unless Next is set.
struct TEntrySpec {
    uint16_t Tag, Type;
    uint32_t Count;
    std::vector<uint8_t> Data;  // Count x type size bytes; a raw 4-byte value field when
                                // Raw is set
    bool Raw = false;
};
struct TDirSpec {
    std::vector<TEntrySpec> Entries;
    int64_t Next = -1;  // -1: the following directory (0 after the last)
};

void Put16(std::vector<uint8_t>& B, size_t At, uint32_t V) {
    B[At] = uint8_t(V);
    B[At + 1] = uint8_t(V >> 8);
}
void Put32(std::vector<uint8_t>& B, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) B[At + size_t(i)] = uint8_t(V >> (8 * i));
}
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> V) {
    std::vector<uint8_t> B(V.size() * 4);
    size_t i = 0;
    for (uint32_t X : V) Put32(B, 4 * i++, X);
    return B;
}
std::vector<uint8_t> U16s(std::initializer_list<uint32_t> V) {
    std::vector<uint8_t> B(V.size() * 2);
    size_t i = 0;
    for (uint32_t X : V) Put16(B, 2 * i++, X);
    return B;
}
std::vector<uint8_t> Text(const std::string& S) {
    std::vector<uint8_t> B(S.begin(), S.end());
    B.push_back(0);
    return B;
}

// Returns the file and the offset of each directory (in DirAt).
std::vector<uint8_t> BuildTiff(const std::vector<TDirSpec>& Dirs,
                               std::vector<uint32_t>* DirAt = nullptr) {
    std::vector<uint8_t> B = {'I', 'I', 42, 0, 8, 0, 0, 0};
    std::vector<uint32_t> At, LinkAt;
    for (const TDirSpec& D : Dirs) {
        At.push_back(uint32_t(B.size()));
        const size_t Start = B.size();
        B.resize(Start + 2 + D.Entries.size() * 12 + 4, 0);
        Put16(B, Start, uint32_t(D.Entries.size()));
        for (size_t i = 0; i < D.Entries.size(); ++i) {
            const TEntrySpec& E = D.Entries[i];
            const size_t EAt = Start + 2 + 12 * i;
            Put16(B, EAt, E.Tag);
            Put16(B, EAt + 2, E.Type);
            Put32(B, EAt + 4, E.Count);
            if (E.Raw || E.Data.size() <= 4) {
                std::copy_n(E.Data.begin(), std::min<size_t>(4, E.Data.size()),
                            B.begin() + EAt + 8);
            } else {
                const uint32_t DataAt = uint32_t(B.size());
                B.insert(B.end(), E.Data.begin(), E.Data.end());
                Put32(B, EAt + 8, DataAt);
            }
        }
        LinkAt.push_back(uint32_t(Start + 2 + D.Entries.size() * 12));
    }
    for (size_t i = 0; i < Dirs.size(); ++i) {
        const uint32_t Next = Dirs[i].Next >= 0     ? uint32_t(Dirs[i].Next)
                              : i + 1 < Dirs.size() ? At[i + 1]
                                                    : 0;
        Put32(B, LinkAt[i], Next);
    }
    if (DirAt) *DirAt = At;
    return B;
}

// An 8 x 2 grey picture in two strips of 8 bytes placed at the end of the file.
TDirSpec GreyPage(uint32_t Width, uint32_t StripAt) {
    return {{{256, 3, 1, U16s({Width})},
             {257, 3, 1, U16s({2})},
             {258, 3, 1, U16s({8})},
             {259, 3, 1, U16s({1})},
             {262, 3, 1, U16s({1})},
             {273, 4, 2, U32s({StripAt, StripAt + Width})},
             {277, 3, 1, U16s({1})},
             {278, 3, 1, U16s({1})},
             {279, 4, 2, U32s({Width, Width})}}};
}

bool ReadBytes(TIETIFFHandler& H, const std::vector<uint8_t>& Bytes) {
    TIEMemoryStream S{std::span<const uint8_t>(Bytes)};
    return H.ReadStream(S);
}

std::string Tool(const std::string& Name, const fs::path& File) {
    return RunCapture(Name + " " + Quote(File) + " 2>&1");
}

// Every corpus TIFF, rewritten by the editor, shows the same tags in tiffinfo and the same
// pixels in tiffcmp (or in tiff2rgba's renderings where tiffcmp cannot read the pages).
TEST(TiffHandler, RewritesEveryCorpusTiffEqual) {
    const std::vector<fs::path> Files = CorpusTiffs();
    if (Files.empty()) GTEST_SKIP() << "corpus missing";
    ASSERT_TRUE(HaveTool("tiffcmp") && HaveTool("tiff2rgba"));
    TempDir Tmp;
    std::ostringstream Pairs;
    int Written = 0;
    for (const fs::path& F : Files) {
        SCOPED_TRACE(F.string());
        TIETIFFHandler H;
        if (!H.ReadFile(F)) {
            // Only a file that libtiff cannot open either may be refused.
            EXPECT_NE(RunShell("tiffinfo " + Quote(F) + " >/dev/null 2>&1"), 0) << H.LastError();
            continue;
        }
        const fs::path Out = Tmp / (std::to_string(Written++) + ".tif");
        ASSERT_TRUE(H.WriteFile(Out));
        Pairs << F.string() << '\t' << Out.string() << '\n';
    }
    EXPECT_GT(Written, 230);
    WriteFileBytes(Tmp / "pairs.txt", [&] {
        const std::string S = Pairs.str();
        return std::vector<uint8_t>(S.begin(), S.end());
    }());
    const fs::path Script = fs::path(TESSALY_TOOLS) / "tiff_rewrite_compare.sh";
    EXPECT_EQ(RunCapture("sh " + Quote(Script) + " < " + Quote(Tmp / "pairs.txt")), "");
}

// HD Photo files keep their version 444 and their image and alpha data, and decode in
// JxrDecApp to the same output as the original.
TEST(TiffHandler, RewritesEveryCorpusHDPhotoEqual) {
    std::vector<fs::path> Files;
    for (const fs::path& F : FilesBelow(CorpusDir() / "hdp"))
        if (F.extension() == ".jxr") Files.push_back(F);
    if (Files.empty()) GTEST_SKIP() << "corpus missing";
    ASSERT_TRUE(HaveTool("JxrDecApp"));
    TempDir Tmp;
    for (const fs::path& F : Files) {
        SCOPED_TRACE(F.string());
        TIETIFFHandler H;
        ASSERT_TRUE(H.ReadFile(F)) << H.LastError();
        EXPECT_EQ(H.GetVersion(), 444);
        ASSERT_TRUE(H.WriteFile(Tmp / "out.jxr"));
        TIETIFFHandler Back;
        ASSERT_TRUE(Back.ReadFile(Tmp / "out.jxr"));
        EXPECT_EQ(Back.GetVersion(), 444);
        for (uint16_t Code : {48320, 48322}) {
            const int I = H.FindTag(0, Code), J = Back.FindTag(0, Code);
            ASSERT_EQ(I < 0, J < 0) << Code;
            if (I < 0) continue;
            ASSERT_NE(H.GetDataBlocks(0, I), nullptr) << Code;
            EXPECT_EQ(*H.GetDataBlocks(0, I), *Back.GetDataBlocks(0, J)) << Code;
        }
        const std::string Dec = "JxrDecApp -i " + Quote(F) + " -o " + Quote(Tmp / "a.tif") +
                                " >/dev/null 2>&1 && JxrDecApp -i " + Quote(Tmp / "out.jxr") +
                                " -o " + Quote(Tmp / "b.tif") + " >/dev/null 2>&1";
        ASSERT_EQ(RunShell(Dec), 0);
        EXPECT_EQ(ReadFileBytes(Tmp / "a.tif"), ReadFileBytes(Tmp / "b.tif"));
    }
}

// Tag operations, checked in tiffdump and tiffinfo of the written file.
TEST(TiffHandler, TagOperationsShowInLibtiff) {
    const fs::path Source = CorpusDir() / "tiff/qt/multipage.tiff";
    const fs::path ExifSource = CorpusDir() / "tiff/pillow/tiff_adobe_deflate.tif";
    if (!fs::exists(Source) || !fs::exists(ExifSource)) GTEST_SKIP() << "corpus missing";
    TIETIFFHandler H(Source), Exif(ExifSource);
    ASSERT_EQ(H.GetPagesCount(), 3);
    ASSERT_EQ(Exif.GetPagesCount(), 1);
    ASSERT_EQ(H.GetLittleEndian(), Exif.GetLittleEndian());

    // Set and change.
    ASSERT_TRUE(H.SetValue(0, kTagSoftware, kTypeASCII, std::string("tag editor")));
    ASSERT_TRUE(H.SetValue(0, kTagArtist, kTypeASCII, std::string("abc")));      // 4 bytes
    ASSERT_TRUE(H.SetValue(0, kTagCopyright, kTypeASCII, std::string("abcd")));  // 5 bytes
    ASSERT_TRUE(H.SetValue(0, kTagXResolution, kTypeRational, 72.5));
    ASSERT_TRUE(H.SetValue(1, kTagOrientation, kTypeShort, int64_t(1)));
    EXPECT_EQ(H.GetString(0, H.FindTag(0, kTagSoftware)), "tag editor");
    EXPECT_DOUBLE_EQ(H.GetFloat(0, H.FindTag(0, kTagXResolution)), 72.5);
    // Layout tags and unfit values are refused.
    EXPECT_FALSE(H.SetValue(0, kTagStripOffsets, kTypeLong, int64_t(8)));
    EXPECT_FALSE(H.SetValue(0, kTagExifIFD, kTypeLong, int64_t(8)));
    EXPECT_FALSE(H.SetValue(0, kTagOrientation, kTypeByte, int64_t(300)));
    EXPECT_FALSE(H.SetValue(0, kTagOrientation, kTypeRational, -1.0));
    // Rename and delete.
    ASSERT_TRUE(H.ChangeTagCode(0, H.FindTag(0, kTagArtist), kTagDocumentName));
    EXPECT_FALSE(H.ChangeTagCode(0, H.FindTag(0, kTagStripOffsets), 700));
    EXPECT_FALSE(H.ChangeTagCode(0, H.FindTag(0, kTagSoftware), kTagTileOffsets));
    ASSERT_TRUE(H.DeleteTag(2, H.FindTag(2, kTagXResolution)));
    // Copy the EXIF directory with everything in it.
    const int ExifTag = Exif.FindTag(0, kTagExifIFD);
    ASSERT_GE(ExifTag, 0);
    ASSERT_NE(Exif.GetSubDirectory(0, ExifTag), nullptr);
    ASSERT_TRUE(H.CopyTag(0, ExifTag, Exif, 1));

    TempDir Tmp;
    // A tag's values, and the blocks of a data-block tag, saved as they are stored.
    ASSERT_TRUE(H.SaveTagToFile(0, H.FindTag(0, kTagSoftware), Tmp / "software.bin"));
    EXPECT_EQ(ReadFileBytes(Tmp / "software.bin"), Text("tag editor"));
    const int Strips = H.FindTag(0, kTagStripOffsets);
    ASSERT_TRUE(H.SaveTagToFile(0, Strips, Tmp / "strips.bin"));
    size_t StripBytes = 0;
    for (const std::vector<uint8_t>& B : *H.GetDataBlocks(0, Strips)) StripBytes += B.size();
    EXPECT_EQ(fs::file_size(Tmp / "strips.bin"), StripBytes);
    const fs::path Out = Tmp / "out.tif";
    ASSERT_TRUE(H.WriteFile(Out));
    const std::string Dump = Tool("tiffdump", Out);
    const std::string Info = Tool("tiffinfo", Out);
    EXPECT_NE(Info.find("Software: tag editor"), std::string::npos) << Info;
    EXPECT_NE(Info.find("DocumentName: abc"), std::string::npos) << Info;
    EXPECT_EQ(Info.find("Artist:"), std::string::npos) << Info;
    EXPECT_NE(Info.find("Copyright: abcd"), std::string::npos) << Info;
    EXPECT_NE(Dump.find("DocumentName (269) ASCII (2) 4<abc\\0>"), std::string::npos) << Dump;
    EXPECT_NE(Info.find("Resolution: 72.5,"), std::string::npos) << Info;
    // The copied EXIF directory lists what the source's does.
    const std::string ExifInfo = Tool("tiffinfo", ExifSource);
    for (const char* Field : {"ColorSpace: 1", "PixelXDimension: 278", "PixelYDimension: 374"}) {
        EXPECT_NE(ExifInfo.find(Field), std::string::npos) << Field;
        EXPECT_NE(Info.find(Field), std::string::npos) << Field << "\n" << Info;
    }
    EXPECT_EQ(RunShell("tiffcmp " + Quote(Source) + " " + Quote(Out) + " >/dev/null 2>&1"), 0);

    // A 4-byte value stays in the entry, a 5-byte one is placed after the directory, at an
    // even offset.
    TIEFileStream S(Out, fmOpenRead);
    TIETIFFIFDReader Ifd;
    ASSERT_TRUE(Ifd.ReadIFD(S, 8));
    EXPECT_EQ(Ifd.GetDataPos(kTagDocumentName), -1);
    const int64_t CopyrightAt = Ifd.GetDataPos(kTagCopyright);
    EXPECT_GT(CopyrightAt, 8);
    EXPECT_EQ(CopyrightAt % 2, 0);
}

// Page operations: the pages of the written file come in the order asked for.
TEST(TiffHandler, PageOperationsShowInTiffinfo) {
    const fs::path Source = CorpusDir() / "tiff/qt/multipage.tiff";
    const fs::path Other = CorpusDir() / "tiff/pillow/g4-multi.tiff";
    if (!fs::exists(Source) || !fs::exists(Other)) GTEST_SKIP() << "corpus missing";
    auto Widths = [](const fs::path& F) {
        std::string W;
        std::istringstream Lines(Tool("tiffinfo", F));
        for (std::string L; std::getline(Lines, L);)
            if (L.find("Image Width:") != std::string::npos)
                W += L.substr(L.find(':') + 2, L.find(" Image Length") - L.find(':') - 2) + " ";
        return W;
    };
    EXPECT_EQ(Widths(Source), "640 800 320 ");
    const std::string OtherWidths = Widths(Other);
    ASSERT_FALSE(OtherWidths.empty());
    const std::string OtherFirst = OtherWidths.substr(0, OtherWidths.find(' ') + 1);

    TIETIFFHandler H(Source);
    ASSERT_TRUE(H.ExchangePage(0, 2));  // 320 800 640
    ASSERT_TRUE(H.MovePage(0, 1));      // 800 320 640
    ASSERT_TRUE(H.DeletePage(2));       // 800 320
    EXPECT_FALSE(H.DeletePage(5));
    EXPECT_FALSE(H.MovePage(0, 2));
    TIETIFFHandler G(Other);
    ASSERT_EQ(G.GetPagesCount(), 3);
    // Inserting pages of another byte order would leave their values reversed.
    if (G.GetLittleEndian() == H.GetLittleEndian()) {
        ASSERT_TRUE(H.InsertTIFFFile(Other, 1));
    } else {
        EXPECT_FALSE(H.InsertTIFFFile(Other, 1));
        GTEST_SKIP() << "byte orders differ";
    }
    ASSERT_EQ(H.GetPagesCount(), 5);
    TempDir Tmp;
    ASSERT_TRUE(H.WriteFile(Tmp / "all.tif"));
    EXPECT_EQ(Widths(Tmp / "all.tif"), "800 " + OtherWidths + "320 ");
    ASSERT_TRUE(H.WriteFile(Tmp / "one.tif", 1));
    EXPECT_EQ(Widths(Tmp / "one.tif"), OtherFirst);
    // The page written alone decodes as the page it came from.
    ASSERT_TRUE(G.WriteFile(Tmp / "first.tif", 0));
    EXPECT_EQ(RunShell("tiffcmp " + Quote(Tmp / "one.tif") + " " + Quote(Tmp / "first.tif") +
                       " >/dev/null 2>&1"),
              0);
    // Pictures coded as pages: one in memory before the first page, a PNG file at the end.
    RegisterCodecs();
    TIEBitmap Picture(5, 3, ie24RGB);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            Picture.SetPixels(x, y, CreateRGB(uint8_t(x * 50), uint8_t(y * 80), uint8_t(x ^ y)));
    TIOParams PictureParams;
    ASSERT_TRUE(H.InsertPageAsImage(Picture, PictureParams, 0)) << H.LastError();
    const fs::path Png = CorpusDir() / "png/pngsuite/basn2c08.png";
    ASSERT_TRUE(H.InsertPageAsFile(Png, 99)) << H.LastError();
    ASSERT_TRUE(H.WriteFile(Tmp / "pictures.tif"));
    EXPECT_EQ(Widths(Tmp / "pictures.tif"), "5 800 " + OtherWidths + "320 32 ");
    for (const auto& [Page, Expected] : {std::pair{0, fs::path()}, std::pair{6, Png}}) {
        TIEBitmap Loaded, Reference;
        TPictureIO IO(Loaded), RefIO(Reference);
        IO.Params().SetImageIndex(Page);
        ASSERT_TRUE(IO.LoadFromFile(Tmp / "pictures.tif", false)) << Page;
        if (Expected.empty()) {
            Reference.AssignImage(Picture);
        } else {
            ASSERT_TRUE(RefIO.LoadFromFile(Expected, false));
        }
        ASSERT_EQ(Loaded.Width(), Reference.Width()) << Page;
        for (int y = 0; y < Loaded.Height(); ++y)
            for (int x = 0; x < Loaded.Width(); ++x)
                ASSERT_EQ(Loaded.GetPixels(x, y), Reference.GetPixels(x, y)) << Page;
    }

    // A big-endian file takes 8-bit pages turned into its byte order, not 16-bit ones.
    TIETIFFHandler Big(CorpusDir() / "tiff/commons-imaging/10/Imaging258.tiff");
    ASSERT_FALSE(Big.GetLittleEndian());
    ASSERT_TRUE(Big.InsertPageAsImage(Picture, PictureParams, 1)) << Big.LastError();
    TIEBitmap Deep(4, 4, ie48RGB);
    EXPECT_FALSE(Big.InsertPageAsImage(Deep, PictureParams, 1));
    EXPECT_EQ(Big.GetPagesCount(), 2);
    ASSERT_TRUE(Big.WriteFile(Tmp / "big.tif"));
    {
        TIEBitmap Loaded;
        TPictureIO IO(Loaded);
        IO.Params().SetImageIndex(1);
        ASSERT_TRUE(IO.LoadFromFile(Tmp / "big.tif", false));
        ASSERT_EQ(Loaded.Width(), 5);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) ASSERT_EQ(Loaded.GetPixels(x, y), Picture.GetPixels(x, y));
    }

    const int Empty = H.InsertPage(0);
    EXPECT_EQ(Empty, 0);
    EXPECT_EQ(H.GetTagsCount(0), 0);
}

// Hostile structures: loops in the page chain and in sub-directories end the walk, values
// outside the file and absurd counts are dropped, references adding up to far more than the
// file are refused, and no truncation of a sound file crashes or reads past its end.
TEST(TiffHandler, HostileStructuresFailCleanly) {
    // Three pages whose last links back to the second: the chain stops at the repeat.
    {
        std::vector<uint32_t> At;
        BuildTiff({GreyPage(8, 0), GreyPage(9, 0), GreyPage(10, 0)}, &At);
        const std::vector<uint8_t> Loop =
            BuildTiff({GreyPage(8, 0), GreyPage(9, 0), {GreyPage(10, 0).Entries, int64_t(At[1])}});
        TIETIFFHandler H;
        ASSERT_TRUE(ReadBytes(H, Loop));
        EXPECT_EQ(H.GetPagesCount(), 3);
        const std::vector<uint8_t> Out = H.WriteToBytes();
        TIETIFFHandler Back;
        ASSERT_TRUE(ReadBytes(Back, Out));
        EXPECT_EQ(Back.GetPagesCount(), 3);
    }
    // An EXIF pointer to its own directory, and an EXIF directory that points back to it.
    {
        std::vector<uint32_t> Pos;
        TDirSpec Page = GreyPage(8, 0);
        Page.Entries.push_back({kTagExifIFD, 4, 1, U32s({8})});
        std::vector<uint8_t> Self = BuildTiff({Page}, &Pos);
        TIETIFFHandler H;
        ASSERT_TRUE(ReadBytes(H, Self));
        EXPECT_EQ(H.FindTag(0, kTagExifIFD), -1);  // the pointer that loops is dropped
    }
    // A count of 2^30 LONGs and a value beyond the end of the file: those entries go, the
    // rest of the page stays.
    {
        TDirSpec Page = GreyPage(8, 0);
        Page.Entries.push_back({kTagSoftware, 2, 0x40000000, U32s({100}), true});
        Page.Entries.push_back({kTagArtist, 2, 20, U32s({0xFFFFFF00}), true});
        TIETIFFHandler H;
        ASSERT_TRUE(ReadBytes(H, BuildTiff({Page})));
        EXPECT_EQ(H.FindTag(0, kTagSoftware), -1);
        EXPECT_EQ(H.FindTag(0, kTagArtist), -1);
        EXPECT_GE(H.FindTag(0, kTagImageWidth), 0);
    }
    // 2000 entries that each refer to the same 64 KiB: refused, not 128 MB read.
    {
        TDirSpec Page;
        std::vector<uint8_t> Big(65536, 'x');
        Page.Entries.push_back({kTagImageWidth, 3, 1, U16s({8})});
        std::vector<uint8_t> File = BuildTiff({Page});
        const uint32_t BigAt = uint32_t(File.size());
        File.insert(File.end(), Big.begin(), Big.end());
        TDirSpec Many;
        for (int i = 0; i < 2000; ++i)
            Many.Entries.push_back({uint16_t(40000 + i), 1, 65536, U32s({BigAt}), true});
        std::vector<uint8_t> Head = BuildTiff({Many});
        // The directory, then the 64 KiB it refers to.
        const uint32_t Shift = uint32_t(Head.size());
        for (int i = 0; i < 2000; ++i) Put32(Head, 8 + 2 + 12 * size_t(i) + 8, Shift);
        Head.insert(Head.end(), Big.begin(), Big.end());
        TIETIFFHandler H;
        EXPECT_FALSE(ReadBytes(H, Head));
        EXPECT_NE(H.LastError().find("refer to more than"), std::string::npos) << H.LastError();
        EXPECT_EQ(H.GetPagesCount(), 0);
    }
    // Headers.
    for (const std::vector<uint8_t>& Bad :
         std::vector<std::vector<uint8_t>>{{},
                                           {'I', 'I', 42},
                                           {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0},
                                           {'I', 'I', 42, 0, 200, 0, 0, 0}}) {
        TIETIFFHandler H;
        EXPECT_FALSE(ReadBytes(H, Bad));
        EXPECT_FALSE(H.LastError().empty());
        EXPECT_TRUE(H.WriteToBytes().empty());
    }
    // Every prefix of a sound two-page file with an EXIF directory after its pages.
    {
        TDirSpec Page = GreyPage(8, 0);
        Page.Entries.push_back({kTagExifIFD, 4, 1, U32s({0})});
        const TDirSpec Exif{
            {{33434, 5, 1, U32s({1, 100})}, {36867, 2, 20, Text("2020:01:01 00:00:00")}}};
        std::vector<uint32_t> Pos;
        std::vector<uint8_t> File = BuildTiff({Page, {GreyPage(4, 0).Entries, 0}, Exif}, &Pos);
        Put32(File, Pos[0] + 2 + 12 * 9 + 8, Pos[2]);
        TIETIFFHandler Full;
        ASSERT_TRUE(ReadBytes(Full, File));
        ASSERT_EQ(Full.GetPagesCount(), 2);
        const int ExifTag = Full.FindTag(0, kTagExifIFD);
        ASSERT_NE(Full.GetSubDirectory(0, ExifTag), nullptr);
        EXPECT_EQ(Full.GetSubDirectory(0, ExifTag)->Tags.size(), 2u);
        for (size_t N = 0; N < File.size(); ++N) {
            const std::vector<uint8_t> Prefix(File.begin(), File.begin() + int64_t(N));
            TIETIFFHandler H;
            if (ReadBytes(H, Prefix)) {
                EXPECT_FALSE(H.WriteToBytes().empty()) << N;
            }
        }
    }
}

// The hostile corpus files are either refused with a reason or read and written back so that
// the editor reads its own output again.
TEST(TiffHandler, BadCorpusFilesReadOrFailCleanly) {
    int Files = 0;
    for (const auto& Dir : fs::directory_iterator(CorpusDir() / "bad")) {
        if (Dir.path().filename().string().rfind("tiff-", 0) != 0) continue;
        for (const fs::path& F : FilesBelow(Dir.path())) {
            SCOPED_TRACE(F.string());
            ++Files;
            TIETIFFHandler H;
            if (!H.ReadFile(F)) {
                EXPECT_FALSE(H.LastError().empty());
                continue;
            }
            const std::vector<uint8_t> Out = H.WriteToBytes();
            ASSERT_FALSE(Out.empty());
            TIETIFFHandler Back;
            ASSERT_TRUE(ReadBytes(Back, Out)) << Back.LastError();
            EXPECT_EQ(Back.GetPagesCount(), H.GetPagesCount());
            EXPECT_EQ(Back.WriteToBytes(), Out);  // a rewritten file rewrites to itself
        }
    }
    if (Files == 0) GTEST_SKIP() << "corpus missing";
}

// Small corpus files with random bytes changed (a fixed seed): every read either fails with a
// reason or gives a structure that writes and reads back with the same pages.
TEST(TiffHandler, MutatedFilesStayWithinBounds) {
    const fs::path Files[] = {CorpusDir() / "tiff/libtiff/test_two_ifds.tif",
                              CorpusDir() / "tiff/pillow/compression.tif",
                              CorpusDir() / "tiff/libtiff/ojpeg_chewey_subsamp21_multi_strip.tiff"};
    if (!fs::exists(Files[0])) GTEST_SKIP() << "corpus missing";
    uint32_t Seed = 12345;
    auto Next = [&Seed] { return Seed = Seed * 1664525u + 1013904223u; };
    for (const fs::path& F : Files) {
        const std::vector<uint8_t> Original = ReadFileBytes(F);
        ASSERT_FALSE(Original.empty()) << F;
        // Changes land in the first 1 KiB, where the header and directories are.
        const size_t Span = std::min<size_t>(Original.size(), 1024);
        for (int i = 0; i < 400; ++i) {
            std::vector<uint8_t> Bytes = Original;
            for (int n = 1 + int(Next() % 4); n > 0; --n)
                Bytes[(Next() >> 8) % Span] = uint8_t(Next() >> 16);
            TIETIFFHandler H;
            if (!ReadBytes(H, Bytes)) {
                EXPECT_FALSE(H.LastError().empty());
                continue;
            }
            const std::vector<uint8_t> Out = H.WriteToBytes();
            ASSERT_FALSE(Out.empty()) << F << " mutation " << i;
            TIETIFFHandler Back;
            ASSERT_TRUE(ReadBytes(Back, Out)) << F << " mutation " << i << ": " << Back.LastError();
            EXPECT_EQ(Back.GetPagesCount(), H.GetPagesCount()) << F << " mutation " << i;
        }
    }
}

// Page Page of a file as our reader loads it; the page count in Pages.
struct TLoadedPage {
    bool Ok = false;
    int Pages = 0;
    std::unique_ptr<TIEBitmap> Bitmap = std::make_unique<TIEBitmap>();
};
TLoadedPage LoadPage(const fs::path& File, int Page) {
    TLoadedPage R;
    TPictureIO IO(*R.Bitmap);
    IO.Params().SetImageIndex(Page);
    R.Ok = IO.LoadFromFile(File, false);
    R.Pages = IO.Params().ImageCount;
    return R;
}

// libtiff's warnings and errors about a file (tiffinfo reading every directory and its data).
std::set<std::string> LibtiffComplaints(const fs::path& File, int* Directories) {
    std::set<std::string> Out;
    *Directories = 0;
    std::istringstream Lines(RunCapture("tiffinfo -D " + Quote(File) + " 2>&1"));
    for (std::string L; std::getline(Lines, L);) {
        if (L.rfind("=== TIFF directory", 0) == 0) ++*Directories;
        if (L.find("Warning") != std::string::npos || L.find("Error") != std::string::npos ||
            L.find("error") != std::string::npos)
            Out.insert(L.substr(0, L.find(File.string())));
    }
    return Out;
}

// Edits that once lost a page or its data while the write reported success. Each edited file
// must read back in our reader and in libtiff to every page it should have (SourcePages: the
// source page each written page shows), without complaints the source did not cause, and
// with the source's pixels.
TEST(TiffHandler, EditsKeepEveryPageAndItsData) {
    struct TCase {
        const char* Name;
        const char* File;
        std::vector<int> SourcePages;
        // Makes the edit on H (read from the file) and checks what it can before the write.
        void (*Edit)(TIETIFFHandler& H, const fs::path& Tmp);
        // Checks the written file as the editor reads it back.
        void (*Check)(const TIETIFFHandler& Source, const TIETIFFHandler& Back);
    };
    const TCase Cases[] = {
        // The old-style JPEG stream that the interchange-format offset points to lies inside
        // the strip: deleting the strip keeps the stream for that offset.
        {"delete the strip an old-style JPEG stream lies in",
         "tiff/pillow/old-style-jpeg-compression.tif",
         {0},
         [](TIETIFFHandler& H, const fs::path&) {
             ASSERT_TRUE(H.DeleteTag(0, H.FindTag(0, kTagStripOffsets)));
         },
         [](const TIETIFFHandler& Source, const TIETIFFHandler& Back) {
             EXPECT_EQ(Back.FindTag(0, kTagStripOffsets), -1);
             const int Jif = Back.FindTag(0, kTagJPEGInterchangeFormat);
             ASSERT_GE(Jif, 0);
             EXPECT_EQ(Back.GetTagsCount(0), Source.GetTagsCount(0) - 1);
         }},
        // An empty page is refused with a reason and nothing is written; once it holds a
        // copy of the first page's tags, it is written as that page.
        {"insert an empty page before the first",
         "tiff/pillow/g4-multi.tiff",
         {0, 0, 1, 2},
         [](TIETIFFHandler& H, const fs::path& Tmp) {
             const TIETIFFHandler Source = H;
             ASSERT_EQ(H.InsertPage(0), 0);
             EXPECT_FALSE(H.WriteFile(Tmp / "refused.tif"));
             EXPECT_FALSE(fs::exists(Tmp / "refused.tif"));
             EXPECT_NE(H.LastError().find("page 0 has no tags"), std::string::npos)
                 << H.LastError();
             EXPECT_TRUE(H.WriteToBytes().empty());
             // Writing another page alone does not touch the empty one.
             EXPECT_FALSE(H.WriteToBytes(1).empty());
             for (int i = 0; i < Source.GetTagsCount(0); ++i)
                 ASSERT_TRUE(H.CopyTag(0, i, Source, 0)) << i;
         },
         [](const TIETIFFHandler& Source, const TIETIFFHandler& Back) {
             ASSERT_EQ(Back.GetPagesCount(), 4);
             EXPECT_EQ(Back.GetTagsCount(0), Source.GetTagsCount(0));
         }},
        // Renaming onto a code the page has replaces that tag, as SetValue does: one entry per
        // code.
        {"rename a tag to a code the page has",
         "tiff/pillow/g4-multi.tiff",
         {0, 1, 2},
         [](TIETIFFHandler& H, const fs::path&) {
             const int Software = H.FindTag(0, kTagSoftware);
             ASSERT_GE(H.FindTag(0, kTagDateTime), 0);
             ASSERT_TRUE(H.ChangeTagCode(0, Software, kTagDateTime));
         },
         [](const TIETIFFHandler& Source, const TIETIFFHandler& Back) {
             EXPECT_EQ(Back.FindTag(0, kTagSoftware), -1);
             EXPECT_EQ(Back.GetString(0, Back.FindTag(0, kTagDateTime)),
                       Source.GetString(0, Source.FindTag(0, kTagSoftware)));
             EXPECT_EQ(Back.GetTagsCount(0), Source.GetTagsCount(0) - 1);
             for (int i = 0; i + 1 < Back.GetTagsCount(0); ++i)
                 EXPECT_LT(Back.GetTagCode(0, i), Back.GetTagCode(0, i + 1));
         }},
    };
    if (!fs::exists(CorpusDir() / Cases[0].File)) GTEST_SKIP() << "corpus missing";
    ASSERT_TRUE(HaveTool("tiffinfo"));
    RegisterCodecs();
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const fs::path Source = CorpusDir() / C.File;
        TempDir Tmp;
        TIETIFFHandler Original(Source), H(Source);
        ASSERT_GT(H.GetPagesCount(), 0) << H.LastError();
        C.Edit(H, Tmp.Path());
        if (::testing::Test::HasFatalFailure()) continue;
        const fs::path Out = Tmp / "edited.tif";
        ASSERT_TRUE(H.WriteFile(Out)) << H.LastError();
        TIETIFFHandler Back;
        ASSERT_TRUE(Back.ReadFile(Out)) << Back.LastError();
        C.Check(Original, Back);

        const int Pages = int(C.SourcePages.size());
        int SourceDirectories = 0, Directories = 0;
        const std::set<std::string> Before = LibtiffComplaints(Source, &SourceDirectories);
        const std::set<std::string> After = LibtiffComplaints(Out, &Directories);
        EXPECT_EQ(Directories, Pages);
        for (const std::string& Complaint : After)
            EXPECT_TRUE(Before.count(Complaint)) << "new in libtiff: " << Complaint;
        for (int p = 0; p < Pages; ++p) {
            SCOPED_TRACE("page " + std::to_string(p));
            const TLoadedPage Got = LoadPage(Out, p);
            const TLoadedPage Want = LoadPage(Source, C.SourcePages[size_t(p)]);
            ASSERT_TRUE(Want.Ok);
            ASSERT_TRUE(Got.Ok);
            EXPECT_EQ(Got.Pages, Pages);
            const TIEBitmap &A = *Got.Bitmap, &B = *Want.Bitmap;
            ASSERT_EQ(A.Width(), B.Width());
            ASSERT_EQ(A.Height(), B.Height());
            ASSERT_EQ(A.PixelFormat(), B.PixelFormat());
            for (int y = 0; y < A.Height(); ++y)
                ASSERT_EQ(std::memcmp(A.GetScanLine(y), B.GetScanLine(y), size_t(A.GetRowLen())), 0)
                    << "row " << y;
        }
    }
}

// Offsets that would point at data the file does not hold are never written: a table tag of
// an old-style JPEG page copied elsewhere brings the bytes it points into, and deleting the
// tag that holds them hands them to the tag pointing into them.
TEST(TiffHandler, OffsetsIntoBlocksFollowTheirData) {
    const fs::path Source = CorpusDir() / "tiff/libtiff/ojpeg_chewey_subsamp21_multi_strip.tiff";
    if (!fs::exists(Source)) GTEST_SKIP() << "corpus missing";
    TIETIFFHandler H(Source);
    ASSERT_GT(H.GetPagesCount(), 0) << H.LastError();
    // Offsets are not values to set or rename.
    EXPECT_FALSE(H.SetValue(0, kTagJPEGQTables, kTypeLong, int64_t(8)));
    EXPECT_FALSE(H.ChangeTagCode(0, H.FindTag(0, kTagSoftware), kTagJPEGDCTables));
    const std::vector<uint8_t> Before = H.WriteToBytes();
    ASSERT_FALSE(Before.empty());
    // Every offset tag of the page, deleted one at a time in every order it can be: the file
    // still reads, and each offset left points at the bytes it pointed at before.
    std::vector<uint16_t> Offsets;
    for (uint16_t Code : {kTagStripOffsets, kTagJPEGInterchangeFormat, kTagJPEGQTables,
                          kTagJPEGDCTables, kTagJPEGACTables})
        if (H.FindTag(0, Code) >= 0) Offsets.push_back(Code);
    ASSERT_GE(Offsets.size(), 2u);
    auto BytesAt = [](const std::vector<uint8_t>& File, uint16_t Code) {
        TIETIFFHandler E;
        TIEMemoryStream S{std::span<const uint8_t>(File)};
        TIEMemoryStream Raw{std::span<const uint8_t>(File)};
        EXPECT_TRUE(E.ReadStream(S));
        TIETIFFIFDReader Ifd;
        EXPECT_TRUE(Ifd.ReadIFD(Raw, 8));
        std::vector<std::vector<uint8_t>> Out;
        for (int64_t At : Ifd.ReadArrayIntegers(Code, 64)) {
            EXPECT_GT(At, 8);
            EXPECT_LT(uint64_t(At), File.size());
            const size_t End = std::min(File.size(), size_t(At) + 16);
            Out.emplace_back(File.begin() + At, File.begin() + int64_t(End));
        }
        return Out;
    };
    for (uint16_t Gone : Offsets) {
        SCOPED_TRACE(Gone);
        TIETIFFHandler E(Source);
        ASSERT_TRUE(E.DeleteTag(0, E.FindTag(0, Gone)));
        const std::vector<uint8_t> After = E.WriteToBytes();
        ASSERT_FALSE(After.empty()) << E.LastError();
        for (uint16_t Kept : Offsets) {
            if (Kept == Gone) continue;
            EXPECT_EQ(BytesAt(After, Kept), BytesAt(Before, Kept)) << Kept;
        }
    }
    // A table tag copied to a page of its own editor and to another editor.
    const int Tables = H.FindTag(0, kTagJPEGQTables);
    ASSERT_GE(Tables, 0);
    TIETIFFHandler Other(CorpusDir() / "tiff/pillow/g4-multi.tiff");
    ASSERT_EQ(Other.GetLittleEndian(), H.GetLittleEndian());
    ASSERT_TRUE(Other.CopyTag(0, Tables, H, 1));
    const std::vector<uint8_t> Copied = Other.WriteToBytes(1);
    ASSERT_FALSE(Copied.empty()) << Other.LastError();
    TIETIFFHandler Back;
    ASSERT_TRUE(ReadBytes(Back, Copied));
    TIEMemoryStream Raw{std::span<const uint8_t>(Copied)};
    TIETIFFIFDReader Ifd;
    ASSERT_TRUE(Ifd.ReadIFD(Raw, 8));
    const std::vector<std::vector<uint8_t>> Want = BytesAt(Before, kTagJPEGQTables);
    const std::vector<int64_t> At = Ifd.ReadArrayIntegers(kTagJPEGQTables, 64);
    ASSERT_EQ(At.size(), Want.size());
    for (size_t i = 0; i < At.size(); ++i)
        EXPECT_EQ(std::vector<uint8_t>(Copied.begin() + At[i],
                                       Copied.begin() + At[i] + int64_t(Want[i].size())),
                  Want[i]);
}

// Offset and byte-count lists of different lengths make as many blocks as the shorter list,
// and the byte counts written follow the blocks.
TEST(TiffHandler, DataBlockListsAreClamped) {
    TDirSpec Page = GreyPage(8, 0);
    Page.Entries[5] = {273, 4, 3, U32s({0, 0, 0})};
    Page.Entries[8] = {279, 3, 2, U16s({8, 8})};
    std::vector<uint32_t> Pos;
    std::vector<uint8_t> File = BuildTiff({Page}, &Pos);
    const uint32_t Pixels = uint32_t(File.size());
    for (int i = 0; i < 16; ++i) File.push_back(uint8_t(i));
    // The offsets array is the first out-of-line value after the directory.
    const uint32_t OffsetsAt = Pos[0] + 2 + 12 * 9 + 4;
    Put32(File, OffsetsAt, Pixels);
    Put32(File, OffsetsAt + 4, Pixels + 8);
    Put32(File, OffsetsAt + 8, Pixels + 16);  // a third strip without a byte count
    TIETIFFHandler H;
    ASSERT_TRUE(ReadBytes(H, File));
    const int Strips = H.FindTag(0, kTagStripOffsets);
    ASSERT_NE(H.GetDataBlocks(0, Strips), nullptr);
    ASSERT_EQ(H.GetDataBlocks(0, Strips)->size(), 2u);
    EXPECT_EQ((*H.GetDataBlocks(0, Strips))[1],
              std::vector<uint8_t>({8, 9, 10, 11, 12, 13, 14, 15}));
    TIETIFFHandler Back;
    ASSERT_TRUE(ReadBytes(Back, H.WriteToBytes()));
    EXPECT_EQ(Back.GetTagLength(0, Back.FindTag(0, kTagStripOffsets)), 2);
    EXPECT_EQ(Back.GetTagLength(0, Back.FindTag(0, kTagStripByteCounts)), 2);
    EXPECT_EQ(*Back.GetDataBlocks(0, Back.FindTag(0, kTagStripOffsets)),
              *H.GetDataBlocks(0, Strips));
}

}  // namespace
}  // namespace tessaly
