#include "io/registry.h"

#include <gtest/gtest.h>

#include <set>

#include "codecs/codec_table.h"
#include "codecs/heif/heif_codec.h"
#include "image/global_settings.h"
#include "io/codec_table.h"

namespace tessaly {
namespace {

// The registry's built-in rows come from the installed codec table's descriptors.
class Registry : public ::testing::Test {
  protected:
    void SetUp() override { RegisterCodecs(); }
};

// A row says it reads or writes exactly when its descriptor has the reader or writer, so
// types known only by their content are offered nowhere as readable; every readable or
// writable type has its row.
TEST_F(Registry, RowsSayOnlyWhatIsTrue) {
    const struct {
        int Type;
        bool Read;
        bool Write;
    } Cases[] = {
        {ioDICOM, false, false},
        {ioDDS, false, false},
        {ioWMF, false, false},
        {ioEMF, false, false},
        {ioRAW, false, false},
        {ioLYR, false, false},
        {ioBMPRAW, false, false},
        {ioCUR, true, false},
        {ioPDF, false, true},
        {ioWEBP, true, true},
        {ioJPEG, true, true},
        // HEIC is written where this system's libheif has an HEVC encoder.
        {ioHEIF, true, IEHeifCanWriteHEIC()},
        {ioAVIF, true, true},
    };
    for (const auto& C : Cases) {
        TIEFileFormatInfo I;
        ASSERT_TRUE(IEFileFormatGetInfo(C.Type, I)) << C.Type;
        EXPECT_EQ(I.Readable, C.Read) << I.FullName;
        EXPECT_EQ(I.Writable, C.Write) << I.FullName;
    }
    for (const TIECodecEntry& D : IECodecTable()) {
        if (!D.Read && !D.Write) continue;
        TIEFileFormatInfo I;
        EXPECT_TRUE(IEFileFormatGetInfo(D.FileType, I)) << D.FileType;
    }
}

// An extension that two rows list: a load goes to the earlier row, and the platform's row
// (99) comes after every built-in row, so naming JPG and TGA in its list takes neither from
// its own reader. A save looks at the platform's list first, so those saves go to it.
TEST_F(Registry, AnExtensionTwoRowsListLoadsByTheEarlierRowAndSavesByThePlatformList) {
    TIEGlobalSettings& G = IEGlobalSettings();
    const std::string Saved = G.WICFileTypes;
    G.WICFileTypes = "*.jpg;*.tga;*.xyz";
    const struct {
        const char* Name;
        int Load;
        int Save;
    } Cases[] = {{"a.jpg", 3, 99}, {"a.TGA", 11, 99}, {"a.xyz", 99, 99}, {"a.png", 8, 8}};
    for (const auto& C : Cases) {
        EXPECT_EQ(IEExtToFileFormat(C.Name), C.Load) << C.Name;
        EXPECT_EQ(IEFileFormatForSave(C.Name), C.Save) << C.Name;
    }
    G.WICFileTypes = Saved;

    // Each file type has one row, so a look-up by type is never ambiguous.
    std::set<int> Types;
    for (const auto& I : IEFileFormats())
        EXPECT_TRUE(Types.insert(I.FileType).second) << "two rows of type " << I.FileType;
    TIEFileFormatInfo I;
    EXPECT_FALSE(IEFileFormatGetInfo(30, I));
}

TEST_F(Registry, ExtensionLookUps) {
    const std::pair<const char*, int> Cases[] = {
        {"a.JPG", 3},  {"a.jpg", 3},  {"a.JpG", 3},       {"a.xif", 1},        {"a.pix", 11},
        {"a.rle", 5},  {"a.psb", 24}, {"a.nef", 20},      {"a.srw", 20},       {"a.mpeg", 23},
        {"a.wmv", 22}, {"a.txt", 0},  {"noextension", 0}, {"dir.jpg/file", 0},
    };
    for (const auto& [Name, Type] : Cases) EXPECT_EQ(IEExtToFileFormat(Name), Type) << Name;
    TIEFileFormatInfo I;
    EXPECT_TRUE(IEFileFormatGetInfoByExt(".TIFF", I));
    EXPECT_EQ(I.FileType, 1);
    EXPECT_FALSE(IEFileFormatGetInfoByExt("", I));
}

TEST_F(Registry, SaveTableDiffersFromTheRegistryLists) {
    const std::pair<const char*, int> Cases[] = {
        {"x.JPEG", 3}, {"x.jif", 3},  {"x.jp2", 13}, {"x.j2c", 14}, {"x.dcx", 19},  {"x.tif", 1},
        {"x.xif", 0},  {"x.pix", 0},  {"x.win", 11}, {"x.ppm", 12}, {"x.pdfa", 18}, {"x.eps", 17},
        {"x.cur", 7},  {"x.svg", 31}, {"x.cr2", 20}, {"x.avi", 0},  {"x.foo", 0},   {"x", 0},
    };
    for (const auto& [Name, Type] : Cases) EXPECT_EQ(IEFileFormatForSave(Name), Type) << Name;
    EXPECT_EQ(IEFileFormatForSave("x.avi", true), 15);
}

TEST_F(Registry, PatternTest) {
    EXPECT_TRUE(IEFilenameInExtensions("a.jpeg", "*.JPG;*.JPEG"));
    EXPECT_TRUE(IEFilenameInExtensions("a.JPG", "*.JPG;*.JPEG"));
    EXPECT_FALSE(IEFilenameInExtensions("a.jp", "*.JPG;*.JPEG"));
    EXPECT_FALSE(IEFilenameInExtensions("a.peg", "*.JPG;*.JPEG"));
    EXPECT_TRUE(IEFilenameInExtensions("anything", "*.*"));
    EXPECT_TRUE(IEFilenameInExtensions("a.b", "*.*;"));
    EXPECT_FALSE(IEFilenameInExtensions("noext", "*.JPG"));
    EXPECT_FALSE(IEFilenameInExtensions("a.", "*.;"));  // too short with its dot
}

TEST_F(Registry, WicRowAndRunTimeRows) {
    TIEGlobalSettings& G = IEGlobalSettings();
    const std::string Saved = G.WICFileTypes;
    G.WICFileTypes = "*.xyz;*.Abc";
    TIEFileFormatInfo I;
    ASSERT_TRUE(IEFileFormatGetInfo(99, I));
    EXPECT_EQ(I.Extensions, "XYZ;ABC");
    EXPECT_EQ(IEExtToFileFormat("p.abc"), 99);
    EXPECT_EQ(IEFileFormatForSave("p.xyz"), 99);
    G.WICFileTypes = Saved;

    TIEFileFormatInfo Plugin;
    Plugin.FileType = 8222;
    Plugin.FullName = "PDF writer";
    Plugin.Extensions = "QQQ;PDF";
    Plugin.WriteFunction = [](TIEStream&, TIEBitmap&, TIOParams&, TProgressRec&) { return true; };
    IEFileFormatAdd(Plugin);
    ASSERT_TRUE(IEFileFormatGetInfo(8222, I));
    EXPECT_EQ(I.SuitableExtension, "qqq");
    EXPECT_FALSE(I.InternalFormat);
    EXPECT_EQ(IEFileFormatForSave("a.pdf"), 18);  // the built-in PDF row comes first
    IEFileFormatRemove(18);
    EXPECT_EQ(IEFileFormatForSave("a.pdf"), 8222);
    IEFileFormatsReset();
    EXPECT_FALSE(IEFileFormatGetInfo(8222, I));
    EXPECT_TRUE(IEFileFormatGetInfo(18, I));
}

}  // namespace
}  // namespace tessaly
