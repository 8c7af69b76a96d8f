#include "image/quantizer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "tests/peer_tools.h"

namespace tessaly {
namespace {

// Sets the two reduction settings for one test and restores the defaults afterwards.
class ReductionSettings {
  public:
    ReductionSettings(int Algorithm, int Quality) {
        IEGlobalSettings().ColorReductionAlgorithm = Algorithm;
        IEGlobalSettings().ColorReductionQuality = Quality;
    }
    ~ReductionSettings() {
        IEGlobalSettings().ColorReductionAlgorithm = -1;
        IEGlobalSettings().ColorReductionQuality = -1;
    }
};

// An ie24RGB picture of the given colours, row by row from the top.
std::unique_ptr<TIEBitmap> Picture(int W, int H, const std::vector<TRGB>& Pixels) {
    auto b = std::make_unique<TIEBitmap>(W, H, ie24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) b->Pixels_ie24RGB(x, y) = Pixels[size_t(y * W + x)];
    return b;
}

// A colourful picture: smooth gradients with noise, far more colours than any palette.
std::unique_ptr<TIEBitmap> Colourful(int W, int H, unsigned Seed = 1) {
    std::mt19937 rng(Seed);
    auto b = std::make_unique<TIEBitmap>(W, H, ie24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int n = int(rng() % 24);
            b->Pixels_ie24RGB(x, y) = CreateRGB(uint8_t((x * 255 / std::max(W - 1, 1) + n) & 255),
                                                uint8_t((y * 255 / std::max(H - 1, 1)) ^ n),
                                                uint8_t((x + y + n * 3) & 255));
        }
    return b;
}

const TRGB kSentinel = CreateRGB(1, 2, 3);

TEST(Quantizer, SamplingFactor) {
    struct Case {
        int64_t pixels;
        int quality;
        int factor;
    } const cases[] = {
        {1500, -1, 1},     {1999, -1, 1},
        {2000, -1, 2},     {100000, -1, 11},
        {76000, -1, 8},  // (76000 x 13 - 26000) / 148000 + 2 = 8.5 exactly: ties go to even
        {1000000, -1, 30}, {int64_t(1) << 30, -1, 30},
        {5000, 100, 1},    {5000, 0, 30},
        {5000, 50, 15},    {5000, 99, 1},
        {5000, 150, 1},    // out of range counts as the best quality
        {100000, -7, 11},  // any negative value is automatic
    };
    for (const Case& c : cases)
        EXPECT_EQ(TIEQuantizer::SamplingFactor(c.pixels, c.quality), c.factor)
            << c.pixels << " pixels, quality " << c.quality;
}

TEST(Quantizer, ExactColoursInOrderOfFirstAppearance) {
    const TRGB a = CreateRGB(200, 10, 10), b = CreateRGB(10, 200, 10), c = CreateRGB(10, 10, 200),
               d = CreateRGB(255, 255, 0), e = CreateRGB(0, 0, 0);
    // Scanning from the top-left meets c, a, e, b, d.
    auto pic = Picture(4, 3, {c, a, a, e, a, b, c, e, d, d, b, a});
    std::vector<TRGB> map(256, kSentinel);
    TIEQuantizer q(*pic, map.data(), 256);
    EXPECT_EQ(q.Strategy(), iqsExact);
    EXPECT_EQ(q.FoundColors(), 5);
    EXPECT_FALSE(q.GrayScale());
    const TRGB order[] = {c, a, e, b, d};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(map[size_t(i)], order[i]) << i;
        EXPECT_EQ(q.GetRGBIndex(order[i]), i);
    }
    for (size_t i = 5; i < 256; ++i) ASSERT_EQ(map[i], kSentinel) << "entry " << i << " was set";
    // A colour the picture lacks still gets a valid index: the nearest entry.
    EXPECT_EQ(q.GetRGBIndex(CreateRGB(250, 250, 5)), 4);
}

TEST(Quantizer, TwoColoursAtTwoTakeTheExactPath) {
    const TRGB a = CreateRGB(255, 0, 0), b = CreateRGB(0, 0, 255);
    auto pic = Picture(3, 1, {b, a, b});
    TRGB map[2];
    TIEQuantizer q(*pic, map, 2);
    EXPECT_EQ(q.Strategy(), iqsExact);
    EXPECT_EQ(map[0], b);
    EXPECT_EQ(map[1], a);
    EXPECT_EQ(q.GetRGBIndex(a), 1);
}

TEST(Quantizer, GreyPicturesGetAUniformRamp) {
    // ie24RGB with equal channels, and layouts that always count as grey.
    TIEBitmap rgb(16, 16, ie24RGB), grey8(16, 16, ie8g), mono(16, 16, ie1g);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t v = uint8_t(y * 16 + x);
            rgb.Pixels_ie24RGB(x, y) = CreateRGB(v, v, v);
            grey8.Pixels_ie8(x, y) = v;
        }
    for (TIEBitmap* pic : {&rgb, &grey8, &mono}) {
        TRGB map[16];
        TIEQuantizer q(*pic, map, 16);
        EXPECT_EQ(q.Strategy(), iqsGrayRamp);
        EXPECT_TRUE(q.GrayScale());
        EXPECT_EQ(q.FoundColors(), 16);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(map[i], CreateRGB(16 * i, 16 * i, 16 * i));
        EXPECT_EQ(q.GetRGBIndex(CreateRGB(200, 200, 200)), 12);
        EXPECT_EQ(q.GetRGBIndex(CreateRGB(255, 255, 255)), 15);
    }
    // Counts that do not divide 256: entry i = trunc(256 / n x i), index trunc(red x n / 256).
    TRGB map[3];
    TIEQuantizer q(rgb, map, 3);
    EXPECT_EQ(map[1], CreateRGB(85, 85, 85));
    EXPECT_EQ(map[2], CreateRGB(170, 170, 170));
    EXPECT_EQ(q.GetRGBIndex(CreateRGB(86, 86, 86)), 1);
    EXPECT_EQ(q.GetRGBIndex(CreateRGB(171, 171, 171)), 2);
}

TEST(Quantizer, PalettePictureKeepsItsPalette) {
    TIEBitmap pic(8, 2, ie8p);
    for (int i = 0; i < 256; ++i) pic.SetPalette(i, CreateRGB(uint8_t(i), uint8_t(255 - i), 7));
    pic.SetPalette(9, pic.GetPalette(3));  // a duplicate: the first equal entry wins
    std::vector<TRGB> map(16, kSentinel);
    TIEQuantizer q(pic, map.data(), 10);
    EXPECT_EQ(q.Strategy(), iqsPalette);
    EXPECT_FALSE(q.GrayScale());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(map[size_t(i)], pic.GetPalette(i));
    EXPECT_EQ(map[10], kSentinel);
    EXPECT_EQ(q.GetRGBIndex(pic.GetPalette(9)), 3);
    EXPECT_EQ(q.GetRGBIndex(pic.GetPalette(7)), 7);
    // Entries past the requested count, or colours not in the palette, still give an index
    // inside the copied palette (the nearest entry).
    EXPECT_EQ(q.GetRGBIndex(pic.GetPalette(200)), 8);
    EXPECT_EQ(q.GetRGBIndex(CreateRGB(4, 250, 8)), 4);
}

TEST(Quantizer, ReductionChoiceFollowsCountAndSetting) {
    auto pic = Colourful(40, 30);
    struct Case {
        int algorithm, n;
        TIEQuantizerStrategy strategy;
        int method;
    } const cases[] = {
        {-1, 16, iqsBoxSplit, 1}, {-1, 127, iqsBoxSplit, 1}, {-1, 128, iqsNeural, 0},
        {-1, 256, iqsNeural, 0},  {0, 16, iqsNeural, 0},     {1, 256, iqsBoxSplit, 1},
        {7, 16, iqsNeural, 0},  // any other value behaves as the neural network
    };
    for (const Case& c : cases) {
        ReductionSettings s(c.algorithm, -1);
        TRGB map[256];
        TIEQuantizer q(*pic, map, c.n);
        EXPECT_EQ(q.Strategy(), c.strategy) << c.algorithm << " " << c.n;
        EXPECT_EQ(q.Method(), c.method) << c.algorithm << " " << c.n;
        EXPECT_EQ(q.FoundColors(), c.n);
    }
}

// A box split small enough to follow by hand. Red bins: 0 (twice), 30 and 31, green and blue
// all 0. The first box spans every bin; along red the split search runs over bins 8 to 24
// (mean 15.25) and cuts after bin 8; green and blue cannot be split. The upper box's red mean
// is 30.5, which rounds to the even 30: entry 240.
TEST(Quantizer, BoxSplitByHand) {
    const TRGB k = CreateRGB(0, 0, 0), r1 = CreateRGB(248, 0, 0), r2 = CreateRGB(243, 7, 7);
    auto pic = Picture(2, 2, {k, r1, k, r2});
    std::vector<TRGB> map(4, kSentinel);
    TIEQuantizer q(*pic, map.data(), 2);
    ASSERT_EQ(q.Strategy(), iqsBoxSplit);
    EXPECT_EQ(map[0], CreateRGB(0, 0, 0));
    EXPECT_EQ(map[1], CreateRGB(240, 0, 0));
    EXPECT_EQ(map[2], kSentinel);
    EXPECT_EQ(q.GetRGBIndex(k), 0);
    EXPECT_EQ(q.GetRGBIndex(r1), 1);
    EXPECT_EQ(q.GetRGBIndex(r2), 1);
    // A cell outside every box maps to 0.
    EXPECT_EQ(q.GetRGBIndex(CreateRGB(128, 128, 128)), 0);
}

// The neural network on pictures small enough to follow by hand (sampling factor 1, one
// sample per decay step, step 499 wrapping round the picture: pixels 0, 1, 2 in turn).
TEST(Quantizer, NeuralNetworkByHand) {
    ReductionSettings s(0, -1);
    {
        // One neuron: the first sample moves it onto the pixel (rate 1024/1024), the second
        // pulls it back with the decayed rate 990: 3200 - 3093 = 107 -> (107 + 8) / 16 = 7.
        auto pic = Picture(2, 1, {CreateRGB(100, 50, 200), CreateRGB(0, 0, 0)});
        TRGB map[1];
        TIEQuantizer q(*pic, map, 1);
        ASSERT_EQ(q.Strategy(), iqsNeural);
        EXPECT_EQ(map[0], CreateRGB(3, 2, 7));
        EXPECT_EQ(q.GetRGBIndex(CreateRGB(255, 255, 255)), 0);
    }
    {
        // Two neurons starting at 0 and 2048: the first pixel goes to neuron 0, the second
        // (rate 990) to neuron 1, the third (rate 957) to neuron 0 again.
        auto pic =
            Picture(3, 1, {CreateRGB(16, 0, 0), CreateRGB(0, 128, 255), CreateRGB(255, 0, 0)});
        TRGB map[2];
        TIEQuantizer q(*pic, map, 2);
        EXPECT_EQ(map[0], CreateRGB(239, 0, 0));
        EXPECT_EQ(map[1], CreateRGB(4, 128, 251));
        EXPECT_EQ(q.GetRGBIndex(CreateRGB(16, 0, 0)), 0);
        EXPECT_EQ(q.GetRGBIndex(CreateRGB(0, 128, 255)), 1);
        EXPECT_EQ(q.GetRGBIndex(CreateRGB(255, 0, 0)), 0);
    }
}

// Both reductions against golden values from quantizer_reference.py, a plain model written
// from the algorithm's description. The sizes cover sampling factors 1, 3, 11 and 23, a step
// of 491 (pixel counts whose byte count 499 divides), steps larger than the picture, radii
// with and without neighbours, and box lists that stop early or fill every entry.
TEST(Quantizer, ReductionsMatchTheReferenceModel) {
    struct Case {
        int algorithm, width, height, n;
        uint32_t paletteHash, indexHash;
    } const cases[] = {
        {0, 40, 30, 32, 0x28c559c3, 0xe23d75d6},    {0, 40, 30, 256, 0x3af71015, 0x2f47393d},
        {0, 1, 499, 64, 0x0a6304da, 0x66e776d5},    {0, 316, 316, 256, 0x44dd716e, 0x687bb128},
        {0, 7, 3, 16, 0x7d39883c, 0x36656ebb},      {0, 100, 100, 128, 0xed4f1a9a, 0x7cc512d2},
        {0, 1, 245009, 64, 0x3299de19, 0x98835726}, {1, 40, 30, 16, 0x0bd138ad, 0xea635ff7},
        {1, 40, 30, 255, 0x6ceb2a3f, 0x19dfe648},   {1, 316, 316, 256, 0x44b2b455, 0xf3ba1cd6},
        {1, 1, 499, 100, 0x6063fa95, 0x21042fb4},
    };
    auto fnv = [](uint32_t h, int v) { return (h ^ uint32_t(v)) * 16777619u; };
    for (const Case& c : cases) {
        ReductionSettings s(c.algorithm, -1);
        TIEBitmap pic(c.width, c.height, ie24RGB);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                pic.Pixels_ie24RGB(x, y) =
                    CreateRGB(uint8_t((x * 7 + y * 3 + ((x * y) % 5) * 20) % 256),
                              uint8_t(((x * 3 + y * 9) ^ ((x + 2 * y) % 16)) % 256),
                              uint8_t((x * y + 2 * x + 5 * y) % 256));
        std::vector<TRGB> map(size_t(c.n));
        TIEQuantizer q(pic, map.data(), c.n);
        uint32_t paletteHash = 2166136261u, indexHash = 2166136261u;
        for (const TRGB& e : map) paletteHash = fnv(fnv(fnv(paletteHash, e.r), e.g), e.b);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                indexHash = fnv(indexHash, q.GetRGBIndex(pic.Pixels_ie24RGB(x, y)));
        EXPECT_EQ(paletteHash, c.paletteHash)
            << c.algorithm << " " << c.width << "x" << c.height << " n " << c.n;
        EXPECT_EQ(indexHash, c.indexHash)
            << c.algorithm << " " << c.width << "x" << c.height << " n " << c.n;
    }
}

// Every index a reduction gives must point at a palette entry, and the entry must be close to
// the pixel; the same picture must give the same palette and indexes every time.
TEST(Quantizer, ReductionsAreValidCloseAndDeterministic) {
    auto pic = Colourful(97, 61);
    for (int algorithm : {0, 1})
        for (int n : {1, 2, 16, 100, 255, 256}) {
            ReductionSettings s(algorithm, -1);
            std::vector<TRGB> map1(256), map2(256);
            TIEQuantizer q1(*pic, map1.data(), n), q2(*pic, map2.data(), n);
            ASSERT_EQ(q1.Strategy(), algorithm ? iqsBoxSplit : iqsNeural);
            EXPECT_EQ(map1, map2);
            double error = 0;
            for (int y = 0; y < pic->Height(); ++y)
                for (int x = 0; x < pic->Width(); ++x) {
                    TRGB c = pic->Pixels_ie24RGB(x, y);
                    int i = q1.GetRGBIndex(c);
                    ASSERT_GE(i, 0);
                    ASSERT_LT(i, n) << "algorithm " << algorithm;
                    ASSERT_EQ(q2.GetRGBIndex(c), i);
                    TRGB p = map1[size_t(i)];
                    error += std::abs(p.r - c.r) + std::abs(p.g - c.g) + std::abs(p.b - c.b);
                }
            error /= 3.0 * pic->Width() * pic->Height();
            // Mean channel error: 16 colours leave about 20 levels, 256 colours far fewer.
            // The picture's noise alone leaves a mean channel error of about 8.
            const double bound = n >= 100 ? 12 : n == 16 ? 22 : 60;
            EXPECT_LT(error, bound) << "algorithm " << algorithm << " n " << n;
        }
}

TEST(Quantizer, HostileSizesAndCounts) {
    {
        // Fewer pixels than the sampling step: positions wrap as often as needed.
        auto pic = Colourful(1, 300);
        for (int algorithm : {0, 1}) {
            ReductionSettings s(algorithm, -1);
            TRGB map[256];
            TIEQuantizer q(*pic, map, 134217727);  // a huge count is served as 256
            EXPECT_EQ(q.Strategy(), algorithm ? iqsBoxSplit : iqsNeural);
            EXPECT_EQ(q.FoundColors(), 256);
            for (int y = 0; y < 300; ++y) ASSERT_LT(q.GetRGBIndex(pic->Pixels_ie24RGB(0, y)), 256);
        }
    }
    {
        // Counts of 0 or below fill nothing and map everything to 0.
        auto pic = Colourful(5, 3);
        for (int n : {0, -5}) {
            TRGB map[1] = {kSentinel};
            TIEQuantizer q(*pic, map, n);
            EXPECT_EQ(q.Strategy(), iqsNone);
            EXPECT_EQ(q.FoundColors(), 0);
            EXPECT_EQ(map[0], kSentinel);
            EXPECT_EQ(q.GetRGBIndex(CreateRGB(9, 9, 9)), 0);
        }
    }
    {
        // 1 x 1 colour picture at one colour, and an empty picture.
        auto pic = Picture(1, 1, {CreateRGB(9, 8, 7)});
        TRGB map[1];
        TIEQuantizer q(*pic, map, 1);
        EXPECT_EQ(q.Strategy(), iqsExact);
        EXPECT_EQ(map[0], CreateRGB(9, 8, 7));
        TIEBitmap empty;
        TRGB map2[4];
        TIEQuantizer q2(empty, map2, 4);
        EXPECT_EQ(q2.Strategy(), iqsGrayRamp);
        EXPECT_LT(q2.GetRGBIndex(CreateRGB(255, 0, 0)), 4);
    }
    {
        // Quality out of range: the sampling factor stays at least 1.
        ReductionSettings s(0, 1000);
        auto pic = Colourful(30, 20);
        TRGB map[256];
        TIEQuantizer q(*pic, map, 256);
        EXPECT_EQ(q.Strategy(), iqsNeural);
    }
}

TEST(Quantizer, OtherRgbLayoutsAreReadByColour) {
    // A colour ie32RGB or ie48RGB picture takes the colour strategies, not the grey ramp.
    TIEBitmap p32(3, 1, ie32RGB), p48(3, 1, ie48RGB);
    const TRGB colours[] = {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(255, 0, 0)};
    for (int x = 0; x < 3; ++x) {
        p32.Pixels_ie32RGB(x, 0) = TRGBA{colours[x].b, colours[x].g, colours[x].r, 255};
        p48.Pixels_ie48RGB(x, 0) =
            TRGB48{uint16_t(colours[x].r * 257), uint16_t(colours[x].g * 257),
                   uint16_t(colours[x].b * 257)};
    }
    for (TIEBitmap* pic : {&p32, &p48}) {
        TRGB map[4];
        TIEQuantizer q(*pic, map, 4);
        EXPECT_EQ(q.Strategy(), iqsExact) << PixelFormatName(pic->PixelFormat());
        EXPECT_EQ(q.FoundColors(), 2);
        EXPECT_EQ(map[0], colours[0]);
        EXPECT_EQ(map[1], colours[1]);
    }
}

TEST(ConvertToPalette, MapsEveryPixelToItsEntry) {
    // Exact colours: the conversion reproduces the picture.
    auto pic = Picture(3, 2,
                       {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), CreateRGB(1, 2, 3),
                        CreateRGB(7, 8, 9), CreateRGB(7, 8, 9), CreateRGB(4, 5, 6)});
    TIEBitmap dest(3, 2, ie8p);
    IEConvertToPalette(*pic, dest);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(dest.GetPixels(x, y), pic->Pixels_ie24RGB(x, y));
    EXPECT_EQ(dest.Pixels_ie8(0, 0), 0);
    EXPECT_EQ(dest.Pixels_ie8(0, 1), 2);
    EXPECT_EQ(dest.GetPalette(3), CreateRGB(0, 0, 0));  // entries not filled are black

    // A colourful picture at PaletteUsed 16: indexes stay below 16 and match the quantizer.
    auto many = Colourful(50, 40);
    TIEBitmap dest16(50, 40, ie8p);
    dest16.SetPaletteUsed(16);
    IEConvertToPalette(*many, dest16);
    TRGB map[16];
    TIEQuantizer q(*many, map, 16);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            ASSERT_EQ(dest16.Pixels_ie8(x, y), q.GetRGBIndex(many->Pixels_ie24RGB(x, y)));
            ASSERT_EQ(dest16.GetPixels(x, y), map[dest16.Pixels_ie8(x, y)]);
        }
}

TEST(ConvertToPalette, ContainerFormatChangeUsesIt) {
    // Few colours survive the container's own change to ie8p exactly; many stay close.
    auto few = Picture(3, 1, {CreateRGB(9, 200, 3), CreateRGB(250, 1, 1), CreateRGB(9, 200, 3)});
    TIEBitmap copy(3, 1, ie24RGB);
    copy.AssignImage(*few);
    few->SetPixelFormat(ie8p);
    ASSERT_EQ(few->PixelFormat(), ie8p);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(few->GetPixels(x, 0), copy.Pixels_ie24RGB(x, 0));

    auto many = Colourful(64, 48);
    auto original = Colourful(64, 48);
    many->SetPixelFormat(ie8p);
    double error = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            TRGB a = original->Pixels_ie24RGB(x, y), b = many->GetPixels(x, y);
            error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        }
    EXPECT_LT(error / (3.0 * 64 * 48), 12);
}

TEST(ConvertToPalette, OtherSourcesAndMismatches) {
    // A grey palette picture whose palette is not a ramp converts to the same colours.
    TIEBitmap src(4, 1, ie8p);
    src.SetPalette(0, CreateRGB(255, 255, 255));
    src.SetPalette(1, CreateRGB(0, 0, 0));
    src.SetPalette(2, CreateRGB(90, 90, 90));
    for (int x = 0; x < 4; ++x) src.Pixels_ie8(x, 0) = uint8_t(x % 3);
    TIEBitmap dest(4, 1, ie8p);
    IEConvertToPalette(src, dest);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dest.GetPixels(x, 0), src.GetPixels(x, 0)) << x;

    // A grey byte picture at 256 colours keeps every level.
    TIEBitmap grey(256, 1, ie8g);
    for (int x = 0; x < 256; ++x) grey.Pixels_ie8(x, 0) = uint8_t(255 - x);
    TIEBitmap dgrey(256, 1, ie8p);
    IEConvertToPalette(grey, dgrey);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(dgrey.GetPixels(x, 0), grey.GetPixels(x, 0));

    // A destination of another size or format is left alone.
    TIEBitmap wrong(3, 3, ie8p);
    wrong.Pixels_ie8(1, 1) = 77;
    IEConvertToPalette(src, wrong);
    EXPECT_EQ(wrong.Pixels_ie8(1, 1), 77);
}

// Quality against an independent quantiser: a photo decoded and scaled down by Pillow, whose
// own median-cut reduction (no dithering) gives the reference error. The box split works on
// 5 bits per channel, so at 16 colours it is allowed twice Pillow's error.
TEST(Quantizer, PhotoErrorComparesWithPillow) {
    const std::string photo = std::string(TESSALY_CORPUS) + "/photos/Nikon_D90.jpg";
    if (!std::filesystem::exists(photo)) GTEST_SKIP() << "corpus photo missing";
    TESSALY_REQUIRE_TOOL(std::filesystem::exists("/usr/bin/python3"), "/usr/bin/python3");
    const std::string dir =
        std::filesystem::temp_directory_path() / ("quantizer_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string ppm = dir + "/photo.ppm", ref = dir + "/ref.txt";
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]); im.draft('RGB', (im.width // 8, im.height // 8))\n"
        "im = im.convert('RGB'); im.save(sys.argv[2])\n"
        "px = list(im.getdata())\n"
        "with open(sys.argv[3], 'w') as f:\n"
        "    for n in (16, 256):\n"
        "        q = im.quantize(n, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)\n"
        "        q = list(q.convert('RGB').getdata())\n"
        "        e = sum(abs(a - b) for p, r in zip(px, q) for a, b in zip(p, r))\n"
        "        f.write('%f\\n' % (e / (3.0 * len(px))))\n";
    const std::string py = dir + "/ref.py";
    std::ofstream(py) << script;
    const std::string cmd = "/usr/bin/python3 " + py + " '" + photo + "' " + ppm + " " + ref;
    if (std::system(cmd.c_str()) != 0) {
        std::filesystem::remove_all(dir);
        TESSALY_REQUIRE_TOOL(false, "Pillow (decoding the photo)");
    }
    std::ifstream in(ppm, std::ios::binary), refIn(ref);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    ASSERT_EQ(magic, "P6");
    ASSERT_EQ(maxval, 255);
    TIEBitmap pic(w, h, ie24RGB);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        in.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size()));
        for (int x = 0; x < w; ++x)
            pic.Pixels_ie24RGB(x, y) = CreateRGB(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }
    ASSERT_TRUE(in.good());
    double pillow16 = 0, pillow256 = 0;
    refIn >> pillow16 >> pillow256;
    std::filesystem::remove_all(dir);

    for (int n : {16, 256}) {  // box split, then neural network
        TIEBitmap dest(w, h, ie8p);
        dest.SetPaletteUsed(n);
        IEConvertToPalette(pic, dest);
        double error = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                TRGB a = pic.Pixels_ie24RGB(x, y), b = dest.GetPixels(x, y);
                error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
            }
        error /= 3.0 * w * h;
        const double reference = n == 16 ? pillow16 : pillow256;
        RecordProperty("colours" + std::to_string(n), std::to_string(error));
        std::printf("%d colours: mean channel error %.3f, Pillow median cut %.3f\n", n, error,
                    reference);
        EXPECT_LT(error, reference * (n == 16 ? 2.0 : 1.25) + 0.25) << n << " colours";
    }
}

}  // namespace
}  // namespace tessaly
