// Editing EXIF blocks in place: the orientation value and the pixel dimensions changed, the GPS
// and thumbnail directories cut out, with every other byte unchanged, and nothing written
// outside a damaged block.
#include "codecs/exif/exif_edit.h"

#include <gtest/gtest.h>

#include <vector>

#include "codecs/exif/exif_read.h"
#include "codecs/tiff/exif_block.h"
#include "image/bitmap.h"

namespace tessaly {
namespace {

// A small EXIF block (TIFF structure, byte order by Little), annotated:
//   0  header, first directory at 8
//   8  IFD0: 3 entries: 274 Orientation SHORT 6, 305 Software ASCII 6 at 50,
//            34853 GPS pointer LONG 56; next directory 0
//   50 "Tessa\0"
//   56 GPS IFD: 2 entries: 1 LatitudeRef ASCII "N", 2 Latitude RATIONAL 3 at 86; next 0
//   86 three rationals 48/1 51/1 30/1
std::vector<uint8_t> Block(bool Little) {
    std::vector<uint8_t> b;
    auto u16 = [&](uint16_t v) {
        if (Little) {
            b.push_back(uint8_t(v));
            b.push_back(uint8_t(v >> 8));
        } else {
            b.push_back(uint8_t(v >> 8));
            b.push_back(uint8_t(v));
        }
    };
    auto u32 = [&](uint32_t v) {
        if (Little) {
            u16(uint16_t(v));
            u16(uint16_t(v >> 16));
        } else {
            u16(uint16_t(v >> 16));
            u16(uint16_t(v));
        }
    };
    b.push_back(Little ? 'I' : 'M');
    b.push_back(Little ? 'I' : 'M');
    u16(42);
    u32(8);
    u16(3);
    u16(274), u16(3), u32(1), u16(6), u16(0);
    u16(305), u16(2), u32(6), u32(50);
    u16(34853), u16(4), u32(1), u32(56);
    u32(0);
    for (char c : {'T', 'e', 's', 's', 'a', '\0'}) b.push_back(uint8_t(c));
    u16(2);
    u16(1), u16(2), u32(2), b.push_back('N'), b.push_back(0), b.push_back(0), b.push_back(0);
    u16(2), u16(5), u32(3), u32(86);
    u32(0);
    for (uint32_t v : {48u, 51u, 30u}) u32(v), u32(1);
    return b;
}

TEST(ExifEdit, OrientationChangesOnlyItsValue) {
    for (bool little : {true, false}) {
        std::vector<uint8_t> b = Block(little);
        const std::vector<uint8_t> before = b;
        ASSERT_TRUE(SetEXIFBlockOrientation(b, 1));
        TIOParams p;
        ASSERT_TRUE(ParseEXIFBlock(b, p, false));
        EXPECT_EQ(p.EXIF_Orientation(), 1);
        size_t changed = 0;
        for (size_t i = 0; i < b.size(); ++i) changed += b[i] != before[i];
        EXPECT_EQ(changed, 1u);  // the low byte of the value
        EXPECT_FALSE(SetEXIFBlockOrientation(b, 9));
    }
}

TEST(ExifEdit, GPSDirectoryIsCutOutAndTheRestReadsAsBefore) {
    for (bool little : {true, false}) {
        std::vector<uint8_t> b = Block(little);
        TIOParams before;
        ASSERT_TRUE(ParseEXIFBlock(b, before, false));
        ASSERT_EQ(before.EXIF_GPSLatitudeDegrees, 48);
        ASSERT_TRUE(RemoveEXIFBlockGPS(b));
        TIOParams after;
        ASSERT_TRUE(ParseEXIFBlock(b, after, false));
        EXPECT_EQ(after.EXIF_GPSLatitudeDegrees, 0);
        EXPECT_EQ(after.EXIF_GPSLatitudeRef, "");
        EXPECT_EQ(after.EXIF_Orientation(), 6);
        EXPECT_EQ(after.EXIF_Software, "Tessa");
        for (size_t i = 56; i < b.size(); ++i) EXPECT_EQ(b[i], 0) << i;  // directory and values
        EXPECT_FALSE(RemoveEXIFBlockGPS(b));                             // nothing left to cut

        ClearEXIFGPSFields(before);
        EXPECT_EQ(before.EXIF_GPSLatitudeDegrees, 0);
        EXPECT_EQ(before.EXIF_GPSLatitudeRef, "");
        EXPECT_EQ(before.EXIF_Software, "Tessa");
    }
}

// A block as the writers build it: the pixel dimensions (LONG), a GPS directory and a
// thumbnail behind them.
std::vector<uint8_t> CameraBlock() {
    TIOParams p;
    p.EXIF_HasEXIFData = true;
    p.EXIF_Make = "Tessaly";
    p.EXIF_ExifImageWidth = 640;
    p.EXIF_ExifImageHeight = 480;
    p.EXIF_GPSVersionID = "2.2.0.0";
    TIEBitmap& thumb = p.EXIF_Bitmap.Create();
    thumb.Allocate(16, 12, ie24RGB);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) thumb.SetPixels(x, y, TRGB{uint8_t(x * 16), 40, 90});
    return BuildEXIFBlock(p, false);
}

TEST(ExifEdit, PixelSizeAndThumbnailAreEditedInPlace) {
    std::vector<uint8_t> b = CameraBlock();
    TIOParams before;
    ASSERT_TRUE(ParseEXIFBlock(b, before, false));
    ASSERT_TRUE(before.EXIF_Bitmap);
    ASSERT_EQ(before.EXIF_ExifImageWidth, 640);

    const size_t size = b.size();
    ASSERT_TRUE(SetEXIFBlockPixelSize(b, 70000, 5));  // LONG takes it
    EXPECT_FALSE(SetEXIFBlockPixelSize(b, 0, 5));
    ASSERT_TRUE(RemoveEXIFBlockThumbnail(b));
    EXPECT_FALSE(RemoveEXIFBlockThumbnail(b));  // nothing left to cut
    EXPECT_EQ(b.size(), size);
    TIOParams after;
    ASSERT_TRUE(ParseEXIFBlock(b, after, false));
    EXPECT_FALSE(after.EXIF_Bitmap);
    EXPECT_EQ(after.EXIF_ExifImageWidth, 70000);
    EXPECT_EQ(after.EXIF_ExifImageHeight, 5);
    EXPECT_EQ(after.EXIF_Make, "Tessaly");
    EXPECT_EQ(after.EXIF_GPSVersionID, before.EXIF_GPSVersionID);

    // A block without an EXIF directory has no dimensions to set: nothing changes.
    std::vector<uint8_t> plain = Block(true);
    const std::vector<uint8_t> same = plain;
    EXPECT_TRUE(SetEXIFBlockPixelSize(plain, 10, 10));
    EXPECT_FALSE(RemoveEXIFBlockThumbnail(plain));
    EXPECT_EQ(plain, same);
}

// Cut blocks, a GPS pointer to the main directory itself and an entry count beyond the
// block: no access outside the bytes (the sanitizer build watches), and the main directory
// survives a GPS pointer that points at it.
TEST(ExifEdit, DamagedBlocksAreLeftAloneOrEditedWithinBounds) {
    const std::vector<uint8_t> good = Block(true);
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + ptrdiff_t(n));
        SetEXIFBlockOrientation(cut, 1);
        RemoveEXIFBlockGPS(cut);
    }
    const std::vector<uint8_t> camera = CameraBlock();
    for (size_t n = 0; n < camera.size(); ++n) {
        std::vector<uint8_t> cut(camera.begin(), camera.begin() + ptrdiff_t(n));
        SetEXIFBlockPixelSize(cut, 1, 1);
        RemoveEXIFBlockThumbnail(cut);
    }
    std::vector<uint8_t> self = good;
    self[8 + 2 + 2 * 12 + 8] = 8;  // GPS pointer -> IFD0
    ASSERT_TRUE(RemoveEXIFBlockGPS(self));
    TIOParams p;
    ASSERT_TRUE(ParseEXIFBlock(self, p, false));
    EXPECT_EQ(p.EXIF_Orientation(), 6);
    EXPECT_EQ(p.EXIF_Software, "Tessa");

    std::vector<uint8_t> many = good;
    many[8] = 0xFF;  // 255 entries in a block of 110 bytes
    EXPECT_FALSE(SetEXIFBlockOrientation(many, 1));
    EXPECT_FALSE(RemoveEXIFBlockGPS(many));
    EXPECT_EQ(many, [&] {
        std::vector<uint8_t> v = good;
        v[8] = 0xFF;
        return v;
    }());
}

}  // namespace
}  // namespace tessaly
