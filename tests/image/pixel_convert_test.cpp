#include "image/pixel_convert.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image/bitmap.h"
#include "test_util.h"

namespace tessaly {
namespace {

using test::TSettingGuard;

constexpr TIEPixelFormat kFormats[] = {ie1g,  ie8p,   ie8g,    ie16g,    ie24RGB,
                                       ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};

// A one-row ie24RGB picture of the given colours.
void MakeRow(TIEBitmap& b, std::initializer_list<TRGB> colours) {
    ASSERT_TRUE(b.Allocate(int(colours.size()), 1, ie24RGB));
    int x = 0;
    for (TRGB c : colours) b.Pixels_ie24RGB(x++, 0) = c;
}

TEST(PixelConvert, FromRGBFollowsTheRuleOfEachFormat) {
    TSettingGuard cmyk(IEGlobalSettings().UseCMYKProfile, false);
    const TRGB c = CreateRGB(200, 100, 50);
    TIEBitmap b;

    MakeRow(b, {c});
    b.SetPixelFormat(ie8g);
    EXPECT_EQ(b.Pixels_ie8(0, 0), 117);  // (200*21 + 100*71 + 50*8) div 100

    MakeRow(b, {c});
    b.SetPixelFormat(ie16g);
    EXPECT_EQ(b.Pixels_ie16g(0, 0), 30184);  // (R*54484 + G*183241 + B*19275) div 1000

    MakeRow(b, {c});
    b.SetPixelFormat(ie32f);
    EXPECT_NEAR(b.Pixels_ie32f(0, 0), (200 * 0.2126 + 100 * 0.7152 + 50 * 0.0722) / 255, 1e-6);

    MakeRow(b, {c});
    b.SetPixelFormat(ie48RGB);
    EXPECT_EQ(b.Pixels_ie48RGB(0, 0), (TRGB48{51400, 25700, 12850}));

    MakeRow(b, {c});
    b.SetPixelFormat(ie32RGB);
    EXPECT_EQ(b.Pixels_ie32RGB(0, 0), (TRGBA{50, 100, 200, 255}));

    MakeRow(b, {c});
    b.SetPixelFormat(ieCMYK);
    EXPECT_EQ(b.Pixels_ieCMYK(0, 0), (TCMYK{255, 127, 63, 200}));
    b.SetPixelFormat(ie24RGB);
    EXPECT_EQ(b.Pixels_ie24RGB(0, 0), CreateRGB(200, 99, 49));
}

// The start weights of the grey conversion (21, 71, 8 hundredths) at work: the grey of each
// primary, and white and black kept exactly.
TEST(PixelConvert, GreyOfThePrimariesUnderTheStartWeights) {
    const TIEGlobalSettings Start;
    TSettingGuard red(IEGlobalSettings().RedToGrayCoef, Start.RedToGrayCoef);
    TSettingGuard green(IEGlobalSettings().GreenToGrayCoef, Start.GreenToGrayCoef);
    TSettingGuard blue(IEGlobalSettings().BlueToGrayCoef, Start.BlueToGrayCoef);
    TIEBitmap b;
    MakeRow(b, {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255),
                CreateRGB(255, 255, 255), CreateRGB(0, 0, 0)});
    b.SetPixelFormat(ie8g);
    const int Want[] = {53, 181, 20, 255, 0};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b.Pixels_ie8(x, 0), Want[x]) << x;
}

// The three grey rules differ only in how they round the weighted sum S over 100: down, to the
// nearest with halves to the even neighbour, to the nearest with halves up. The colours are
// chosen for their sums under the start weights, the halves among them.
TEST(PixelConvert, GreyRulesRoundTheWeightedSumEachTheirWay) {
    const TIEGlobalSettings Start;
    TSettingGuard red(IEGlobalSettings().RedToGrayCoef, Start.RedToGrayCoef);
    TSettingGuard green(IEGlobalSettings().GreenToGrayCoef, Start.GreenToGrayCoef);
    TSettingGuard blue(IEGlobalSettings().BlueToGrayCoef, Start.BlueToGrayCoef);
    const struct {
        TRGB Colour;
        int Sum;  // 21 R + 71 G + 8 B
        int Truncated, HalfEven, HalfUp;
    } Cases[] = {
        {CreateRGB(0, 0, 0), 0, 0, 0, 0},
        {CreateRGB(2, 0, 1), 50, 0, 0, 1},   // half above an even number
        {CreateRGB(0, 2, 1), 150, 1, 2, 2},  // half above an odd number
        {CreateRGB(0, 147, 214), 12149, 121, 121, 121},
        {CreateRGB(0, 146, 223), 12150, 121, 122, 122},
        {CreateRGB(0, 145, 232), 12151, 121, 122, 122},
        {CreateRGB(0, 150, 200), 12250, 122, 122, 123},
        {CreateRGB(253, 255, 254), 25450, 254, 254, 255},
        {CreateRGB(255, 255, 255), 25500, 255, 255, 255},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Sum);
        ASSERT_EQ(21 * C.Colour.r + 71 * C.Colour.g + 8 * C.Colour.b, C.Sum);
        EXPECT_EQ(IEGreyTruncated(C.Colour), C.Truncated);
        EXPECT_EQ(IEGreyRoundedHalfEven(C.Colour), C.HalfEven);
        EXPECT_EQ(IEGreyRoundedHalfUp(C.Colour), C.HalfUp);
    }
    // Weights that overshoot are held to the byte's range, not wrapped.
    TSettingGuard heavy(IEGlobalSettings().GreenToGrayCoef, 200);
    EXPECT_EQ(IEGreyTruncated(CreateRGB(255, 255, 255)), 255);
    EXPECT_EQ(IEGreyRoundedHalfEven(CreateRGB(255, 255, 255)), 255);
    EXPECT_EQ(IEGreyRoundedHalfUp(CreateRGB(255, 255, 255)), 255);
}

// Exactly two colours, the darker by the rule first; any other count is refused. A colour
// pair whose order only the rounding decides follows the rule given.
TEST(PixelConvert, TwoColoursDarkerFirst) {
    const TRGB White = CreateRGB(255, 255, 255), Black = CreateRGB(0, 0, 0);
    const TRGB Odd = CreateRGB(2, 0, 1), Even = CreateRGB(0, 0, 6);  // sums 50 and 48
    const struct {
        std::initializer_list<TRGB> Row;
        uint8_t (*Grey)(TRGB);
        bool Two;
        TRGB Dark, Bright;
    } Cases[] = {
        {{White, Black, White}, IEGreyRoundedHalfEven, true, Black, White},
        {{Black, White, Black}, IEGreyRoundedHalfEven, true, Black, White},
        {{Odd, Even}, IEGreyRoundedHalfEven, true, Odd, Even},  // 0 and 0: as met
        {{Odd, Even}, IEGreyRoundedHalfUp, true, Even, Odd},    // 1 and 0
        {{White}, IEGreyRoundedHalfEven, false, {}, {}},
        {{White, Black, Odd}, IEGreyRoundedHalfEven, false, {}, {}},
    };
    for (const auto& C : Cases) {
        TIEBitmap b;
        MakeRow(b, C.Row);
        TRGB Dark{1, 2, 3}, Bright{4, 5, 6};
        EXPECT_EQ(IETwoColours(b, C.Grey, Dark, Bright), C.Two);
        if (C.Two) {
            EXPECT_EQ(Dark, C.Dark);
            EXPECT_EQ(Bright, C.Bright);
        } else {
            EXPECT_EQ(Dark, (TRGB{1, 2, 3}));  // left as they were
        }
    }
    // Other formats are read through their pixels: grey 0 and 255 as black and white.
    TIEBitmap g;
    MakeRow(g, {White, Black});
    g.SetPixelFormat(ie8g);
    TRGB Dark, Bright;
    ASSERT_TRUE(IETwoColours(g, IEGreyRoundedHalfUp, Dark, Bright));
    EXPECT_EQ(Dark, Black);
    EXPECT_EQ(Bright, White);
}

TEST(PixelConvert, CMYKFormulasOnTheWorkedExamples) {
    TSettingGuard cmyk(IEGlobalSettings().UseCMYKProfile, false);
    TIEBitmap b;
    MakeRow(b, {CreateRGB(255, 0, 0), CreateRGB(0, 0, 0)});
    b.SetPixelFormat(ieCMYK);
    EXPECT_EQ(b.Pixels_ieCMYK(0, 0), (TCMYK{255, 0, 0, 255}));  // no cyan, full M and Y, no K
    EXPECT_EQ(b.Pixels_ieCMYK(1, 0), (TCMYK{255, 255, 255, 0}));
    b.SetPixelFormat(ie24RGB);
    EXPECT_EQ(b.Pixels_ie24RGB(0, 0), CreateRGB(255, 0, 0));
    EXPECT_EQ(b.Pixels_ie24RGB(1, 0), CreateRGB(0, 0, 0));
}

TEST(PixelConvert, CMYKThroughProfilesIsAPressSeparation) {
    ASSERT_TRUE(IEGlobalSettings().UseCMYKProfile);  // the start value
    TIEBitmap b;
    MakeRow(b, {CreateRGB(255, 255, 255), CreateRGB(0, 0, 0), CreateRGB(128, 128, 128)});
    b.SetPixelFormat(ieCMYK);
    // White takes no ink; black is a rich black with K near full; mid grey uses some black
    // ink, which the formula never does.
    const TCMYK white = b.Pixels_ieCMYK(0, 0), black = b.Pixels_ieCMYK(1, 0),
                grey = b.Pixels_ieCMYK(2, 0);
    EXPECT_GE(std::min({white.c, white.m, white.y, white.k}), 250);
    EXPECT_LE(black.k, 40);
    EXPECT_LT(grey.k, 250);
    b.SetPixelFormat(ie24RGB);
    const TRGB w = b.Pixels_ie24RGB(0, 0), k = b.Pixels_ie24RGB(1, 0), g = b.Pixels_ie24RGB(2, 0);
    EXPECT_GE(std::min({w.r, w.g, w.b}), 245);
    EXPECT_LE(std::max({k.r, k.g, k.b}), 40);
    EXPECT_NEAR(g.g, 128, 12);
}

TEST(PixelConvert, LabMatchesPublishedValuesAndRoundTrips) {
    struct Case {
        TRGB rgb;
        TCIELab lab;    // L*2.55, a, b truncated
        int tolerance;  // of the way back: truncation moves primaries near the gamut edge
    } const cases[] = {
        {CreateRGB(255, 255, 255), {255, 0, 0}, 0},   {CreateRGB(0, 0, 0), {0, 0, 0}, 0},
        {CreateRGB(255, 0, 0), {135, 80, 67}, 16},     // L* 53.24, a* 80.09, b* 67.20
        {CreateRGB(0, 255, 0), {223, -86, 83}, 16},    // 87.73, -86.18, 83.18
        {CreateRGB(0, 0, 255), {82, 79, -107}, 16},    // 32.30, 79.19, -107.86
        {CreateRGB(128, 128, 128), {136, 0, 0}, 1},    // 53.59
        {CreateRGB(200, 150, 100), {167, 12, 33}, 3},  // 65.76, 12.76, 33.56
    };
    TIEBitmap b;
    for (const Case& c : cases) {
        MakeRow(b, {c.rgb});
        b.SetPixelFormat(ieCIELab);
        const TCIELab lab = b.Pixels_ieCIELab(0, 0);
        EXPECT_EQ(lab, c.lab) << int(lab.l) << " " << int(lab.a) << " " << int(lab.b);
        b.SetPixelFormat(ie24RGB);
        const TRGB back = b.Pixels_ie24RGB(0, 0);
        EXPECT_NEAR(back.r, c.rgb.r, c.tolerance);
        EXPECT_NEAR(back.g, c.rgb.g, c.tolerance);
        EXPECT_NEAR(back.b, c.rgb.b, c.tolerance);
    }
    EXPECT_EQ(IELabToRGB(TCIELab{255, 0, 0}), CreateRGB(255, 255, 255));
}

TEST(PixelConvert, ThresholdIsTheGreyOfTheAverageColour) {
    TIEBitmap b;
    MakeRow(b, {CreateRGB(255, 255, 255)});
    b.SetPixelFormat(ie1g);
    EXPECT_TRUE(b.GetPixels_ie1g(0, 0));  // grey 255 >= threshold 255

    // Greys 10, 20 and 90 average to 40: only 90 is white.
    MakeRow(b, {CreateRGB(10, 10, 10), CreateRGB(20, 20, 20), CreateRGB(90, 90, 90)});
    b.SetPixelFormat(ie1g);
    EXPECT_EQ(b.RowLen(), 4);
    EXPECT_FALSE(b.GetPixels_ie1g(0, 0));
    EXPECT_FALSE(b.GetPixels_ie1g(1, 0));
    EXPECT_TRUE(b.GetPixels_ie1g(2, 0));
}

TEST(PixelConvert, OrderedDitherIndexesTheMatrixByColumnThenRow) {
    // Grey 132: white where M[x mod 8][y mod 8] < 33, i.e. 33 of 64 pixels. M[0][1] is 32
    // (white), M[1][0] is 48 (black).
    TIEBitmap b(8, 8, ie8g);
    b.Fill(132);
    b.SetDefaultDitherMethod(ieOrdered);
    b.SetPixelFormat(ie1g);
    int white = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) white += b.GetPixels_ie1g(x, y);
    EXPECT_EQ(white, 33);
    EXPECT_TRUE(b.GetPixels_ie1g(0, 1));
    EXPECT_FALSE(b.GetPixels_ie1g(1, 0));
    EXPECT_TRUE(b.GetPixels_ie1g(0, 0));
}

TEST(PixelConvert, GreyBlackAndWhitePointsStretchOnceThenReset) {
    TIEBitmap b(3, 1, ie8g);
    b.Pixels_ie8(0, 0) = 10;
    b.Pixels_ie8(1, 0) = 100;
    b.Pixels_ie8(2, 0) = 200;
    b.SetBlackValue(50);
    b.SetWhiteValue(150);
    b.SetPixelFormat(ie24RGB);
    EXPECT_EQ(b.Pixels_ie24RGB(0, 0), CreateRGB(0, 0, 0));
    EXPECT_EQ(b.Pixels_ie24RGB(1, 0), CreateRGB(128, 128, 128));  // 127.5 to even
    EXPECT_EQ(b.Pixels_ie24RGB(2, 0), CreateRGB(255, 255, 255));
    EXPECT_EQ(b.BlackValue(), 0);
    EXPECT_EQ(b.WhiteValue(), 0);
}

TEST(PixelConvert, SixteenBitGreyKeepsItsPrecision) {
    TIEBitmap b(2, 1, ie16g);
    b.Pixels_ie16g(0, 0) = 1000;
    b.Pixels_ie16g(1, 0) = 65535;
    b.SetPixelFormat(ie48RGB);
    EXPECT_EQ(b.Pixels_ie48RGB(0, 0), (TRGB48{1000, 1000, 1000}));
    b.SetPixelFormat(ie32f);
    EXPECT_FLOAT_EQ(b.Pixels_ie32f(0, 0), float(1000 / 65535.0));
    b.SetPixelFormat(ie16g);
    EXPECT_EQ(b.Pixels_ie16g(1, 0), 65535);
    EXPECT_NEAR(b.Pixels_ie16g(0, 0), 1000, 1);
}

TEST(PixelConvert, BilevelToPaletteUsesBlackAndWhiteEntries) {
    TIEBitmap b(9, 1, ie1g);
    b.Fill(0);
    b.SetPixels_ie1g(8, 0, true);
    b.SetPixelFormat(ie8p);
    EXPECT_EQ(b.GetPaletteUsed(), 2);
    EXPECT_EQ(b.GetPalette(0), CreateRGB(0, 0, 0));
    EXPECT_EQ(b.GetPalette(1), CreateRGB(255, 255, 255));
    EXPECT_EQ(b.Pixels_ie8(7, 0), 0);
    EXPECT_EQ(b.Pixels_ie8(8, 0), 1);
}

// Every pair of formats: black stays dark, white stays light, and a mid grey stays in the
// middle, whatever the route (palettes, profiles, L*a*b*, bit depths).
TEST(PixelConvert, EveryFormatPairKeepsBlackWhiteAndGrey) {
    for (TIEPixelFormat from : kFormats) {
        for (TIEPixelFormat to : kFormats) {
            if (from == to) continue;
            TIEBitmap b;
            MakeRow(b, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(128, 128, 128),
                        CreateRGB(0, 0, 0)});
            b.GetAlphaChannel()->Fill(77);
            b.SetPixelFormat(from);
            b.SetPixelFormat(to);
            ASSERT_EQ(b.PixelFormat(), to);
            ASSERT_EQ(b.Width(), 4);
            const std::string what =
                std::string(PixelFormatName(from)) + " -> " + PixelFormatName(to);
            const TRGB k = b.GetPixels(0, 0), w = b.GetPixels(1, 0), g = b.GetPixels(2, 0);
            EXPECT_LE(std::max({k.r, k.g, k.b}), 40) << what;
            EXPECT_GE(std::min({w.r, w.g, w.b}), 215) << what;
            if (from != ie1g && to != ie1g) {
                EXPECT_NEAR(g.g, 128, 40) << what;
            }
            EXPECT_EQ(b.GetAlphaChannelOpt()->Pixels_ie8(3, 0), 77) << what;
        }
    }
}

}  // namespace
}  // namespace tessaly
