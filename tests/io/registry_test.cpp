#include "io/registry.h"

#include <gtest/gtest.h>

#include "image/global_settings.h"

namespace tessaly {
namespace {

TEST(Registry, RowsInRegistrationOrder) {
    std::vector<int> Types;
    for (const auto& I : IEFileFormats()) Types.push_back(I.FileType);
    const std::vector<int> Want = {1,  2,  3,  4,  5,  21, 6,  7,  8,  28, 9,  10, 11, 12, 16, 13,
                                   14, 17, 18, 19, 20, 24, 25, 27, 26, 29, 31, 32, 33, 34, 99};
    EXPECT_EQ(Types, Want);
    TIEFileFormatInfo I;
    ASSERT_TRUE(IEFileFormatGetInfo(11, I));
    EXPECT_EQ(I.FullName, "Targa Image");
    EXPECT_EQ(I.SuitableExtension, "targa");
    EXPECT_EQ(I.DialogPage, 256);
    EXPECT_TRUE(I.InternalFormat && I.Readable && I.Writable);
    ASSERT_TRUE(IEFileFormatGetInfo(7, I));
    EXPECT_FALSE(I.Writable);
    ASSERT_TRUE(IEFileFormatGetInfo(17, I));
    EXPECT_FALSE(I.Readable);
    EXPECT_FALSE(IEFileFormatGetInfo(30, I));
}

TEST(Registry, ExtensionLookUps) {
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

TEST(Registry, SaveTableDiffersFromTheRegistryLists) {
    const std::pair<const char*, int> Cases[] = {
        {"x.JPEG", 3}, {"x.jif", 3},  {"x.jp2", 13}, {"x.j2c", 14}, {"x.dcx", 19},  {"x.tif", 1},
        {"x.xif", 0},  {"x.pix", 0},  {"x.win", 11}, {"x.ppm", 12}, {"x.pdfa", 18}, {"x.eps", 17},
        {"x.cur", 7},  {"x.svg", 31}, {"x.cr2", 20}, {"x.avi", 0},  {"x.foo", 0},   {"x", 0},
    };
    for (const auto& [Name, Type] : Cases) EXPECT_EQ(IEFileFormatForSave(Name), Type) << Name;
    EXPECT_EQ(IEFileFormatForSave("x.avi", true), 15);
}

TEST(Registry, PatternTest) {
    EXPECT_TRUE(IEFilenameInExtensions("a.jpeg", "*.JPG;*.JPEG"));
    EXPECT_TRUE(IEFilenameInExtensions("a.JPG", "*.JPG;*.JPEG"));
    EXPECT_FALSE(IEFilenameInExtensions("a.jp", "*.JPG;*.JPEG"));
    EXPECT_FALSE(IEFilenameInExtensions("a.peg", "*.JPG;*.JPEG"));
    EXPECT_TRUE(IEFilenameInExtensions("anything", "*.*"));
    EXPECT_TRUE(IEFilenameInExtensions("a.b", "*.*;"));
    EXPECT_FALSE(IEFilenameInExtensions("noext", "*.JPG"));
    EXPECT_FALSE(IEFilenameInExtensions("a.", "*.;"));  // too short with its dot
}

TEST(Registry, WicRowAndRunTimeRows) {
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
