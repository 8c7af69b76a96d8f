// The dispatch with the registered codecs and pictures we did not make (the shared corpus).
#include <gtest/gtest.h>

#include <filesystem>

#include "codecs/codec_table.h"
#include "io/picture_io.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The fixture registers the real codecs and skips when the corpus folder is absent or when JPEG or
// PNG has no codec, so these tests run only with real data and real codecs.
class RealCodecs : public ::testing::Test {
  protected:
    fs::path Corpus = TESSALY_CORPUS;
    fs::path Dir = fs::temp_directory_path() / ("tessaly_real_" + std::to_string(::getpid()));
    void SetUp() override {
        RegisterCodecs();
        if (!fs::exists(Corpus)) GTEST_SKIP() << "no corpus";
        for (int Type : {ioJPEG, ioPNG})
            if (!IEFindCodec(Type)) GTEST_SKIP() << "codec " << Type << " not registered";
        fs::create_directories(Dir);
    }
    void TearDown() override { fs::remove_all(Dir); }
    // Copies a corpus file into the temporary folder under a chosen name, overwriting any earlier
    // copy, so a picture can get a misleading extension without the corpus being touched.
    fs::path CopyAs(const char* Rel, const char* Name) {
        fs::copy_file(Corpus / Rel, Dir / Name, fs::copy_options::overwrite_existing);
        return Dir / Name;
    }
};

TEST_F(RealCodecs, PngNamedJpgLoadsAsPngAfterTheJpegReaderFails) {
    TPictureIO IO;
    ASSERT_TRUE(IO.LoadFromFile(CopyAs("png/pngsuite/basn2c08.png", "lies.jpg"), true))
        << IO.AbortReason();
    EXPECT_EQ(IO.Params().FileType, ioPNG);
    EXPECT_EQ(IO.IEBitmap().Width(), 32);
    // The same picture without the content fallback fails cleanly.
    TPictureIO Strict;
    EXPECT_FALSE(Strict.LoadFromFile(Dir / "lies.jpg", false));
    EXPECT_TRUE(Strict.Aborting());
}

TEST_F(RealCodecs, JpegStreamHeaderRoundTrip) {
    TPictureIO IO;
    ASSERT_TRUE(IO.LoadFromFile(Corpus / "jpeg/jpegsuite/baseline/32x32x8_rgb.jpg", true));
    IO.StreamHeaders = true;
    TIEMemoryStream S;
    ASSERT_TRUE(IO.SaveToStream(S, 0)) << IO.AbortReason();  // type of the last load
    const auto Bytes = S.Bytes();
    ASSERT_GT(Bytes.size(), 12u);
    EXPECT_EQ(std::string(Bytes.begin(), Bytes.begin() + 4), "JFIF");
    // The frame's length field is little-endian in bytes 8 to 11. Adding the 12 header bytes must
    // give the whole stream, and the data begins with the JPEG start-of-image marker FF D8.
    const uint32_t Len =
        Bytes[8] | (Bytes[9] << 8) | (Bytes[10] << 16) | (uint32_t(Bytes[11]) << 24);
    EXPECT_EQ(Len + 12, Bytes.size());
    EXPECT_EQ(Bytes[12], 0xFF);
    EXPECT_EQ(Bytes[13], 0xD8);
    S.WriteBuffer("trailing", 8);

    TPictureIO Back;
    S.SetPosition(0);
    ASSERT_TRUE(Back.LoadFromStream(S, 0)) << Back.AbortReason();
    EXPECT_EQ(Back.Params().FileType, ioJPEG);
    EXPECT_EQ(Back.IEBitmap().Width(), 32);
    // The reload stops at the end of the frame, leaving the trailing bytes unread.
    EXPECT_EQ(S.Position(), int64_t(Len) + 12);
}

TEST_F(RealCodecs, OptionsReadFromOneFileStayForLaterSaves) {
    TPictureIO IO;
    ASSERT_TRUE(IO.LoadFromFile(Corpus / "jpeg/jpegsuite/baseline/32x32x8_comment.jpg", true));
    ASSERT_EQ(IO.Params().JPEG_ColorSpace, ioJPEG_GRAYLEV);
    ASSERT_TRUE(IO.LoadFromFile(Corpus / "png/pngsuite/basn2c08.png", true));
    // Options read from one file stay in Params through a load of another format, so the later
    // JPEG save uses grayscale and reloads with one sample per pixel.
    EXPECT_EQ(IO.Params().JPEG_ColorSpace, ioJPEG_GRAYLEV);  // a PNG load leaves JPEG options
    ASSERT_TRUE(IO.SaveToFile(Dir / "out.jpg")) << IO.AbortReason();
    TPictureIO Back;
    ASSERT_TRUE(Back.LoadFromFile(Dir / "out.jpg", true));
    EXPECT_EQ(Back.Params().SamplesPerPixel, 1);  // saved grey
}

}  // namespace
}  // namespace tessaly
