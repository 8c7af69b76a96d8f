#include "image/bitmap.h"

#include <gtest/gtest.h>

#include "image/global_settings.h"

namespace tessaly {
namespace {

TEST(Bitmap, RowLengthFollowsFormatAndAlignment) {
    struct Case {
        int width;
        TIEPixelFormat format;
        int64_t rowLen;
    } const cases[] = {
        {1, ie24RGB, 4}, {3, ie1g, 4}, {33, ie1g, 8}, {5, ie8g, 8}, {3, ie48RGB, 20},
    };
    for (const Case& c : cases) {
        TIEBitmap b(c.width, 2, c.format);
        EXPECT_EQ(b.RowLen(), c.rowLen) << c.width << " " << PixelFormatName(c.format);
    }
}

TEST(Bitmap, MemoryBlockHoldsBottomRowFirstAndIsAligned) {
    TIEBitmap b(7, 5, ie24RGB);
    ASSERT_EQ(b.Location(), ieMemory);
    uint8_t* top = b.GetScanLine(0);
    uint8_t* bottom = b.GetScanLine(4);
    EXPECT_EQ(top - bottom, b.RowLen() * 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bottom) % 64, 0u);
}

TEST(Bitmap, LargePictureLivesInTemporaryFileAndReadsBack) {
    TIEBitmap b;
    b.SetMinFileSize(1000);
    ASSERT_TRUE(b.Allocate(100, 100, ie24RGB));
    EXPECT_EQ(b.Location(), ieFile);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) b.Pixels_ie24RGB(x, y) = CreateRGB(x, y, x ^ y);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(b.Pixels_ie24RGB(x, y), CreateRGB(x, y, x ^ y));
}

TEST(Bitmap, AllocateFailureLeavesEmptyPicture) {
    TIEBitmap b(4, 4, ie8g);
    EXPECT_FALSE(b.Allocate(0, 10, ie8g));
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
}

TEST(Bitmap, AlphaChannelIsCreatedOpaqueOnDemand) {
    TIEBitmap b(3, 2, ie24RGB);
    EXPECT_FALSE(b.HasAlphaChannel());
    TIEBitmap* a = b.GetAlphaChannel();
    EXPECT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(a->PixelFormat(), ie8g);
    EXPECT_TRUE(a->IsAlpha());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(a->Pixels_ie8(x, y), 255);
}

}  // namespace
}  // namespace tessaly
