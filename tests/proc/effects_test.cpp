/*
 * Tests for the grey, sepia and negative effects of TPictureProc. Apply runs one effect on a
 * single 24-bit pixel, so expected values can be worked by hand. Other tests use whole bitmaps of
 * each format, filled by FillRandom and compared byte by byte through Pixels. Two tests replace
 * global state and set it back: the grey coefficients are read, and the CMYK negative runs through
 * the global ConvertColorFunction, set here to FakeConvert.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "image/global_settings.h"
#include "proc/picture_proc.h"

namespace tessaly {
namespace {

std::vector<uint8_t> Pixels(const TIEBitmap& b) {
    std::vector<uint8_t> out;
    // Only the bytes a row uses are taken, (width × bits + 7) / 8, so row padding is left out: 13
    // pixels at 1 bit give 2 bytes.
    const size_t bytes = (size_t(b.Width()) * b.BitCount() + 7) / 8;
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* p = b.GetScanLine(y);
        out.insert(out.end(), p, p + bytes);
    }
    return out;
}

void FillRandom(TIEBitmap& b, uint32_t seed) {
    std::mt19937 rng(seed);
    const size_t bytes = (size_t(b.Width()) * b.BitCount() + 7) / 8;
    for (int y = 0; y < b.Height(); ++y)
        for (size_t i = 0; i < bytes; ++i) b.GetScanLine(y)[i] = uint8_t(rng());
}

// The bitmap lives only inside this call, and the effect's result is returned as the one pixel's
// colour.
TRGB Apply(TRGB in, void (*effect)(TPictureProc&)) {
    TIEBitmap b(1, 1, ie24RGB);
    b.SetPixels(0, 0, in);
    TPictureProc proc(&b);
    effect(proc);
    return b.GetPixels(0, 0);
}

TEST(Effects, GreyUsesTheGlobalCoefficients) {
    struct Case {
        TRGB in;
        uint8_t grey;
    } const cases[] = {
        {CreateRGB(255, 0, 0), 53},      {CreateRGB(0, 255, 0), 181}, {CreateRGB(0, 0, 255), 20},
        {CreateRGB(255, 255, 255), 255}, {CreateRGB(10, 20, 30), 18},  // 1870 div 100
    };
    for (const Case& c : cases)
        EXPECT_EQ(Apply(c.in, [](TPictureProc& p) { p.ConvertToGray(); }),
                  CreateRGB(c.grey, c.grey, c.grey));
}

TEST(Effects, SepiaAddsDepthToGreenAndTwiceToRed) {
    struct Case {
        TRGB in, out;
    } const cases[] = {
        {CreateRGB(128, 128, 128), CreateRGB(168, 148, 128)},
        {CreateRGB(255, 255, 255), CreateRGB(255, 255, 255)},
        {CreateRGB(230, 230, 230), CreateRGB(255, 250, 230)},
        {CreateRGB(31, 20, 10), CreateRGB(60, 40, 20)},  // v = 61 div 3
    };
    for (const Case& c : cases)
        EXPECT_EQ(Apply(c.in, [](TPictureProc& p) { p.ConvertToSepia(20); }), c.out);
    // Only the low 8 bits of the depth count: 256 + 20 acts as 20; from 128 red saturates.
    EXPECT_EQ(Apply(CreateRGB(128, 128, 128), [](TPictureProc& p) { p.ConvertToSepia(276); }),
              CreateRGB(168, 148, 128));
    // Black with depth 200: red 400 is capped to 255, green is 200, blue stays 0.
    EXPECT_EQ(Apply(CreateRGB(0, 0, 0), [](TPictureProc& p) { p.ConvertToSepia(200); }),
              CreateRGB(255, 200, 0));
}

TEST(Effects, GreyAndSepiaOfGreyPictureGiveRgbAndKeepAlpha) {
    for (bool sepia : {false, true}) {
        TIEBitmap b(3, 2, ie8g);
        std::memset(b.GetScanLine(0), 100, 3);
        std::memset(b.GetScanLine(1), 7, 3);
        // Asking for the alpha channel gives the bitmap one, and this pixel's 33 must survive the
        // change of format to 24-bit RGB.
        b.GetAlphaChannel()->GetScanLine(1)[2] = 33;
        TPictureProc proc(&b);
        int finished = 0;
        proc.OnFinishWork = [&] { ++finished; };
        if (sepia)
            proc.ConvertToSepia(20);
        else
            proc.ConvertToGray();
        // OnFinishWork runs once per effect call.
        EXPECT_EQ(finished, 1);
        ASSERT_EQ(b.PixelFormat(), ie24RGB);
        // Grey 100 with depth 20 gives 100 + 40, 100 + 20, 100.
        EXPECT_EQ(b.GetPixels(0, 0), sepia ? CreateRGB(140, 120, 100) : CreateRGB(100, 100, 100));
        ASSERT_TRUE(b.HasAlphaChannel());
        EXPECT_EQ(b.GetAlphaChannelOpt()->GetScanLine(1)[2], 33);
    }
}

TEST(Effects, NegativeTwiceRestoresEveryPlainFormat) {
    for (TIEPixelFormat f : {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie48RGB, ie32RGB}) {
        TIEBitmap b(13, 5, f);
        // The format value seeds the generator, so each format gets its own fixed bytes.
        FillRandom(b, f);
        if (f == ie8p)
            for (int i = 0; i < 256; ++i)
                b.SetPalette(i, CreateRGB(uint8_t(i), 3, uint8_t(255 - i)));
        b.GetAlphaChannel()->GetScanLine(0)[0] = 9;
        const std::vector<uint8_t> before = Pixels(b);
        TPictureProc proc(&b);
        proc.Negative();
        EXPECT_EQ(b.PixelFormat(), f);
        // For the palette format the palette is what gets inverted: entry 10, set to (10, 3, 245),
        // becomes (245, 252, 10).
        if (f == ie8p)
            EXPECT_EQ(b.GetPalette(10), CreateRGB(245, 252, 10));
        else
            EXPECT_NE(Pixels(b), before) << PixelFormatName(f);
        proc.Negative();
        EXPECT_EQ(Pixels(b), before) << PixelFormatName(f);
        EXPECT_EQ(b.GetAlphaChannelOpt()->GetScanLine(0)[0], 9);
    }
}

TEST(Effects, NegativeValuesPerFormat) {
    TIEBitmap g(2, 1, ie16g);
    g.Pixels_ie16g(0, 0) = 1000;
    TPictureProc(&g).Negative();
    // 16-bit grey inverts against 65535: 65535 - 1000 = 64535. Floats invert against 1.
    EXPECT_EQ(g.Pixels_ie16g(0, 0), 64535);

    TIEBitmap f(2, 1, ie32f);
    f.Pixels_ie32f(0, 0) = 0.25f;
    TPictureProc(&f).Negative();
    EXPECT_EQ(f.Pixels_ie32f(0, 0), 0.75f);

    TIEBitmap q(1, 1, ie32RGB);
    q.Pixels_ie32RGB(0, 0) = TRGBA{1, 2, 3, 77};
    TPictureProc(&q).Negative();
    EXPECT_EQ(q.Pixels_ie32RGB(0, 0), (TRGBA{254, 253, 252, 77}));  // fourth byte kept
}

// A stand-in row converter: CMYK bytes (inverted ink) to blue, green, red by the plain formula
// and back, so the test sees that Negative goes through RGB both ways.
void FakeConvert(void* Src, TIECMSColorSpace InFmt, void* Dst, TIECMSColorSpace OutFmt, int Count,
                 TIECMSProfiles*) {
    auto* s = static_cast<uint8_t*>(Src);
    auto* d = static_cast<uint8_t*>(Dst);
    for (int i = 0; i < Count; ++i) {
        // Ink bytes are inverted, so 255 means no ink. Each colour channel is k × ink / 255,
        // written blue first: (255, 0, 0, 255) gives red 255, green 0, blue 0.
        if (InFmt == iecmsCMYK && OutFmt == iecmsBGR) {
            const uint8_t* p = s + 4 * i;
            d[3 * i + 2] = uint8_t(p[3] * p[0] / 255);
            d[3 * i + 1] = uint8_t(p[3] * p[1] / 255);
            d[3 * i] = uint8_t(p[3] * p[2] / 255);
        } else if (InFmt == iecmsBGR && OutFmt == iecmsCMYK) {
            const uint8_t* p = s + 3 * i;
            const int k = std::max({p[0], p[1], p[2]});
            uint8_t* o = d + 4 * i;
            o[0] = k ? uint8_t(p[2] * 255 / k) : 255;
            o[1] = k ? uint8_t(p[1] * 255 / k) : 255;
            o[2] = k ? uint8_t(p[0] * 255 / k) : 255;
            o[3] = uint8_t(k);
        }
    }
}

TEST(Effects, NegativeOfCmykGoesThroughRgb) {
    TIEGlobalSettings& g = IEGlobalSettings();
    const auto saved = g.ConvertColorFunction;
    g.ConvertColorFunction = FakeConvert;
    TIEBitmap b(1, 1, ieCMYK);
    b.Pixels_ieCMYK(0, 0) = TCMYK{255, 0, 0, 255};  // red
    TPictureProc(&b).Negative();
    // The saved converter is restored right after the call, before any check, so later tests get
    // it back.
    g.ConvertColorFunction = saved;
    EXPECT_EQ(b.PixelFormat(), ieCMYK);
    // Red inverted in RGB is (0, 255, 255), whose k is 255, so the ink bytes come back as (0, 255,
    // 255, 255).
    EXPECT_EQ(b.Pixels_ieCMYK(0, 0), (TCMYK{0, 255, 255, 255}));  // cyan
}

TEST(Effects, EmptyPictureStaysEmpty) {
    TIEBitmap b;
    TPictureProc proc(&b);
    int finished = 0;
    proc.OnFinishWork = [&] { ++finished; };
    proc.ConvertToGray();
    proc.ConvertToSepia(20);
    proc.Negative();
    EXPECT_TRUE(b.IsEmpty());
    // None of the three effects reports finishing on an empty picture.
    EXPECT_EQ(finished, 0);
}

}  // namespace
}  // namespace tessaly
