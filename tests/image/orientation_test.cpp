#include "image/orientation.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/bitmap.h"

namespace tessaly {
namespace {

// The picture  1 2 3   as each orientation shows it upright (drawn by hand from the
//              4 5 6   meaning of the EXIF values, not from the code).
TEST(Orientation, EachValueGivesTheUprightPicture) {
    struct Case {
        int orientation;
        int width, height;
        std::vector<uint8_t> rows;
    } const cases[] = {
        {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}},
        {3, 3, 2, {6, 5, 4, 3, 2, 1}}, {4, 3, 2, {4, 5, 6, 1, 2, 3}},
        {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
        {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}},
        {0, 3, 2, {1, 2, 3, 4, 5, 6}}, {9, 3, 2, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        // ie8g, and the same values in ie48RGB (6 bytes a pixel) and the alpha channel.
        TIEBitmap grey(3, 2, ie8g), deep(3, 2, ie48RGB);
        TIEBitmap* alpha = deep.GetAlphaChannel();
        for (int i = 0; i < 6; ++i) {
            grey.Pixels_ie8(i % 3, i / 3) = uint8_t(i + 1);
            deep.Pixels_ie48RGB(i % 3, i / 3) = TRGB48{uint16_t(i + 1), 0, uint16_t(1000 * i)};
            alpha->Pixels_ie8(i % 3, i / 3) = uint8_t(10 * (i + 1));
        }
        ASSERT_TRUE(IEApplyOrientation(grey, c.orientation));
        ASSERT_TRUE(IEApplyOrientation(deep, c.orientation));
        ASSERT_EQ(grey.Width(), c.width) << c.orientation;
        ASSERT_EQ(grey.Height(), c.height) << c.orientation;
        ASSERT_EQ(deep.Width(), c.width);
        ASSERT_TRUE(deep.HasAlphaChannel());
        ASSERT_EQ(deep.GetAlphaChannelOpt()->Width(), c.width);
        for (int i = 0; i < 6; ++i) {
            const int x = i % c.width, y = i / c.width;
            const int v = c.rows[size_t(i)];
            EXPECT_EQ(grey.Pixels_ie8(x, y), v) << "orientation " << c.orientation << " at " << i;
            EXPECT_EQ(deep.Pixels_ie48RGB(x, y).r, v);
            EXPECT_EQ(deep.Pixels_ie48RGB(x, y).b, 1000 * (v - 1));
            EXPECT_EQ(deep.GetAlphaChannelOpt()->Pixels_ie8(x, y), 10 * v);
        }
    }
}

// Bit-packed rows: a 11 x 2 picture turned clockwise crosses byte boundaries both ways.
TEST(Orientation, BilevelAndPalettePicturesTurnToo) {
    TIEBitmap bits(11, 2, ie1g);
    bits.Fill(0);
    bits.SetPixels_ie1g(0, 0, true);   // top left
    bits.SetPixels_ie1g(10, 1, true);  // bottom right
    bits.SetPixels_ie1g(9, 0, true);
    ASSERT_TRUE(IEApplyOrientation(bits, 6));
    ASSERT_EQ(bits.Width(), 2);
    ASSERT_EQ(bits.Height(), 11);
    int set = 0;
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 2; ++x) set += bits.GetPixels_ie1g(x, y);
    EXPECT_EQ(set, 3);
    EXPECT_TRUE(bits.GetPixels_ie1g(1, 0));   // top left goes top right
    EXPECT_TRUE(bits.GetPixels_ie1g(0, 10));  // bottom right goes bottom left
    EXPECT_TRUE(bits.GetPixels_ie1g(1, 9));

    TIEBitmap pal(2, 1, ie8p);
    pal.SetPalette(7, TRGB{1, 2, 3});
    pal.Pixels_ie8(0, 0) = 7;
    ASSERT_TRUE(IEApplyOrientation(pal, 8));
    EXPECT_EQ(pal.Width(), 1);
    EXPECT_EQ(pal.PixelFormat(), ie8p);
    EXPECT_EQ(pal.Pixels_ie8(0, 1), 7);
    EXPECT_EQ(pal.GetPalette(7), (TRGB{1, 2, 3}));
}

}  // namespace
}  // namespace tessaly
