// Content detection names BMP and portable pixmap files of the corpus whatever their
// extension; the truth is file(1)'s verdict recorded in the corpus index.
#include <gtest/gtest.h>

#include <fstream>

#include "codecs/codec_table.h"
#include "io/picture_io.h"
#include "io/registry.h"
#include "peer_decode.h"

namespace tessaly {
namespace {

TEST(RasterDetect, CorpusBmpAndPixmapFilesAreFoundByContent) {
    std::ifstream index(std::string(TESSALY_CORPUS) + "/INDEX.tsv");
    if (!index) GTEST_SKIP() << "corpus absent";
    RegisterCodecs();
    int checked = 0;
    for (std::string line; std::getline(index, line);) {
        const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        if (t1 == std::string::npos || t2 == std::string::npos) continue;
        const std::string path = line.substr(0, t1);
        const std::string magic = line.substr(t2 + 1, line.find('\t', t2 + 1) - t2 - 1);
        int want;
        if (magic.rfind("PC bitmap", 0) == 0)
            want = ioBMP;
        else if (magic.rfind("Netpbm image data", 0) == 0)
            want = ioPXM;
        else
            continue;
        const std::filesystem::path file = std::filesystem::path(TESSALY_CORPUS) / path;
        EXPECT_EQ(IEFindFileFormat(file, 0), want) << path;
        // The same from a stream, whose position detection leaves where it was.
        const std::vector<uint8_t> bytes = testing::ReadAll(file);
        TIEMemoryStream s{std::span<const uint8_t>(bytes)};
        EXPECT_EQ(IEFindStreamFormat(s), want) << path;
        EXPECT_EQ(s.Position(), 0) << path;
        ++checked;
    }
    EXPECT_GT(checked, 150);
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// Through the dispatch: a BMP named .png loads after the PNG attempt fails, a pixmap named
// .bmp after the BMP reader refuses it, and saves by extension write what the name says.
TEST(RasterDispatch, MisnamedFilesLoadByContentAndSavesFollowTheExtension) {
    RegisterCodecs();
    testing::TTempDir dir;
    TIEBitmap picture(5, 3, ie24RGB);
    picture.Fill(0x204080);
    TPictureIO io(picture);
    ASSERT_TRUE(io.SaveToFile(dir.Path() / "a.bmp"));
    ASSERT_TRUE(io.SaveToFile(dir.Path() / "b.ppm"));
    EXPECT_EQ(testing::ReadAll(dir.Path() / "b.ppm")[1], '6');
    std::filesystem::rename(dir.Path() / "a.bmp", dir.Path() / "a.png");
    std::filesystem::rename(dir.Path() / "b.ppm", dir.Path() / "b.bmp");

    TIEBitmap loaded;
    TPictureIO in(loaded);
    ASSERT_TRUE(in.LoadFromFile(dir.Path() / "a.png", true));
    EXPECT_EQ(in.Params().FileType, ioBMP);
    EXPECT_EQ(loaded.GetPixels(4, 2), picture.GetPixels(4, 2));
    ASSERT_TRUE(in.LoadFromFile(dir.Path() / "b.bmp", true));
    EXPECT_EQ(in.Params().FileType, ioPXM);
    EXPECT_EQ(loaded.GetPixels(4, 2), picture.GetPixels(4, 2));
}

}  // namespace
}  // namespace tessaly
