#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "image/global_settings.h"
#include "proc/picture_proc.h"
#include "proc/resample.h"
#include "proc/resample_fast.h"

namespace tessaly {
namespace {

void FillRandom(TIEBitmap& b, uint32_t seed) {
    std::mt19937 rng(seed);
    const size_t bytes = size_t(b.Width()) * b.BitCount() / 8 + (b.BitCount() == 1 ? 1 : 0);
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.GetScanLine(y);
        // Runs of black and white between random pixels give hard edges (overshoot).
        for (size_t i = 0; i < bytes; ++i) {
            const uint32_t r = rng();
            p[i] = (r & 0x300) == 0 ? 0 : (r & 0x300) == 0x100 ? 255 : uint8_t(r);
        }
    }
}

std::vector<uint8_t> Pixels(const TIEBitmap& b) {
    std::vector<uint8_t> out;
    const size_t bytes = size_t(b.Width()) * b.BitCount() / 8;
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* p = b.GetScanLine(y);
        out.insert(out.end(), p, p + bytes);
    }
    return out;
}

TIEBitmap* Row24(TIEBitmap& b, std::initializer_list<uint8_t> grey) {
    b.Allocate(int(grey.size()), 1, ie24RGB);
    int x = 0;
    for (uint8_t v : grey) b.SetPixels(x++, 0, CreateRGB(v, v, v));
    return &b;
}

bool Bit(const TIEBitmap& b, int x, int y) {
    return (b.GetScanLine(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}

std::vector<int> Reds(TIEBitmap& b, int y = 0) {
    std::vector<int> out;
    for (int x = 0; x < b.Width(); ++x) out.push_back(b.GetPixels(x, y).r);
    return out;
}

TEST(ResampleSize, FollowsTheRuleAndFitsTheBox) {
    struct Case {
        int W, H, tw, th;
        bool aspect;
        int w, h;
    } const cases[] = {
        {800, 600, 1024, 768, true, 1024, 768},   // equal ratios fit by height
        {2000, 100, 1024, 768, true, 1024, 51},   // f = 0.512, 51.2 -> 51
        {1024, 500, 1024, 768, true, 1024, 500},  // already fits: same size
        {100, 400, 1024, 768, true, 192, 768},    // enlarges too
        {5, 10, 100, 5, true, 2, 5},              // 2.5 -> 2
        {7, 10, 100, 5, true, 4, 5},              // 3.5 -> 4
        {640, 480, 0, 100, false, 640, 100},      // 0 keeps the source width
        {640, 480, -1, 240, false, 320, 240},     // -1 follows the other side
        {640, 480, 320, -1, false, 320, 240},
        {640, 480, -50, 20, true, 50, 20},  // other negatives: absolute value, no fit
        {640, 480, -1, 0, false, 1, 480},   // width from height 0, raised to 1
        {3, 3, 1, 1000, true, 1, 1},
        {100000, 100000, -1, 60000, false, 60000, 60000},  // needs 64-bit products
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        ASSERT_TRUE(ResampleSize(c.W, c.H, c.tw, c.th, c.aspect, w, h));
        EXPECT_EQ(w, c.w) << c.W << "x" << c.H << " -> " << c.tw << "x" << c.th;
        EXPECT_EQ(h, c.h) << c.W << "x" << c.H << " -> " << c.tw << "x" << c.th;
    }
    int w, h;
    EXPECT_FALSE(ResampleSize(640, 480, -1, -1, false, w, h));
    EXPECT_FALSE(ResampleSize(640, 480, -5, -7, true, w, h));
}

using Entries = std::vector<std::pair<int, int>>;

Entries ListOf(const TResampleContributors& c, int i) {
    Entries out;
    for (const TResampleContrib* e = c.begin(i); e != c.end(i); ++e)
        out.emplace_back(e->Index, e->Weight);
    return out;
}

TEST(ResampleContributors, LanczosReducesFiveToThree) {
    const TResampleContributors c = BuildContributors(rfLanczos3, 5, 3, true);
    ASSERT_EQ(c.Count(), 3);
    EXPECT_EQ(ListOf(c, 0),
              (Entries{{4, 3}, {3, -17}, {1, 78}, {0, 128}, {1, 78}, {3, -17}, {4, 3}}));
    EXPECT_EQ(ListOf(c, 1),
              (Entries{{3, 3}, {1, -17}, {1, 78}, {2, 128}, {3, 78}, {4, -17}, {2, 3}}));
}

TEST(ResampleContributors, LanczosEnlargesTwoToFour) {
    const TResampleContributors c = BuildContributors(rfLanczos3, 2, 4, true);
    ASSERT_EQ(c.Count(), 4);
    EXPECT_EQ(ListOf(c, 0), (Entries{{0, 256}}));
    EXPECT_EQ(ListOf(c, 1), (Entries{{1, 8}, {1, -37}, {0, 207}, {1, 97}, {1, -24}, {0, 3}}));
    EXPECT_EQ(ListOf(c, 3), (Entries{{1, 256}}));
}

TEST(ResampleContributors, SingleSourceColumnScalesByWidth) {
    // sx = 10 / 1 for a one-pixel source (not 9 / 0): every entry reads pixel 0.
    const TResampleContributors c = BuildContributors(rfLanczos3, 1, 10, true);
    ASSERT_EQ(c.Count(), 10);
    for (int i = 0; i < 10; ++i)
        for (const auto& [index, weight] : ListOf(c, i)) EXPECT_EQ(index, 0);
    EXPECT_EQ(ListOf(c, 0), (Entries{{0, 256}}));
}

TEST(ResampleContributors, KernelsMatchTheirFormulas) {
    struct Case {
        TResampleFilter f;
        double x, k;
    } const cases[] = {
        {rfTriangle, 0.25, 0.75},
        {rfHermite, 0.5, 0.5},
        {rfBell, 0.25, 0.6875},
        {rfBell, 1.0, 0.125},
        {rfBSpline, 0, 2.0 / 3},
        {rfBSpline, 1.5, 0.125 / 6},
        {rfLanczos3, 0, 1},
        {rfLanczos3, 2, 0},
        {rfMitchell, 0, 16.0 / 18},
        {rfMitchell, 1.5, (-(7.0 / 3) * 3.375 + 27 - 30 + 32.0 / 3) / 6},
        {rfNearest, 0.5, 1},
        {rfNearest, -0.5, 0},
        {rfLinear, -0.25, 0.75},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ResampleKernel(c.f, c.x), c.k, 1e-15) << int(c.f) << " at " << c.x;
}

TEST(ResampleContributors, ExtremeReductionKeepsTheNearestPixel) {
    // 2000 -> 2 rounds every Lanczos weight to 0; the position takes its nearest pixel.
    const TResampleContributors c = BuildContributors(rfLanczos3, 2000, 2, true);
    EXPECT_EQ(ListOf(c, 0), (Entries{{0, 256}}));
    EXPECT_EQ(ListOf(c, 1), (Entries{{1999, 256}}));
}

// The worked rows through the whole core, plain and fast: 5 -> 3 mirrors into the bright
// pixel (and meets an exact half: 131 * 128 / 256 = 65.5 rounds up), 2 -> 4 divides by the
// weight sum 254 (149.6 rounds to 150), and enlarging a hard edge clips overshoot.
TEST(Resample, WorkedRowsGiveExactValues) {
    struct Case {
        std::initializer_list<uint8_t> row;
        int w;
        std::vector<int> expected;
    } const cases[] = {
        {{0, 0, 255, 0, 0}, 3, {0, 130, 0}},
        {{0, 0, 128, 0, 0}, 3, {0, 66, 0}},
        {{0, 255}, 4, {0, 44, 150, 255}},
        {{0, 0, 0, 255, 255, 255}, 16, {}},
    };
    for (const Case& c : cases) {
        for (bool reference : {true, false}) {
            TIEBitmap src, dst;
            Row24(src, c.row);
            TResampleOptions o;
            o.Reference = reference;
            ASSERT_TRUE(ResampleBitmap(src, dst, c.w, 1, rfLanczos3, o));
            ASSERT_EQ(dst.PixelFormat(), ie24RGB);
            const std::vector<int> got = Reds(dst);
            if (!c.expected.empty()) {
                EXPECT_EQ(got, c.expected);
            } else {
                // Ringing below the dark side clamps to 0 instead of wrapping to bright values.
                EXPECT_EQ(got.front(), 0);
                EXPECT_EQ(got.back(), 255);
                for (int x = 1; x < 6; ++x) EXPECT_LT(got[size_t(x)], 40) << x;
            }
        }
    }
}

// The fast loops of each level of vector instructions against the plain loops, where the
// processor has that level.
class ResampleLevel : public testing::TestWithParam<TResampleVector> {};

TEST_P(ResampleLevel, FastPathEqualsPlainPath) {
    const TResampleVector level = GetParam();
    if (level >= rvAVX2 && !ResampleHaveAVX2()) GTEST_SKIP() << "the processor lacks AVX2";
    if (level == rvAVXVNNI && !ResampleHaveAVXVNNI())
        GTEST_SKIP() << "the processor lacks AVX-VNNI";
    if (level == rvAVX512VNNI && !ResampleHaveAVX512VNNI())
        GTEST_SKIP() << "the processor lacks AVX512-VNNI or AVX512-VL";
    // The level chosen is the level run: a reduction by 4 goes to its horizontal loop.
    const TResampleDenseTable t =
        BuildDenseTable(BuildContributors(rfLanczos3, 400, 100, true), 400, 4, true, level);
    EXPECT_EQ(t.UseAVX2, level >= rvAVX2);
    EXPECT_EQ(t.Level, level);
    // From {400, 20, 100, 5} on: reductions by 4 or more, whose weights fit the byte loops
    // (nearest and triangle at exactly the bound of their pairs, 64 + 64), rows left over from
    // groups of 4, hundreds of taps per position, and rows of 32-byte steps plus a rest.
    struct Case {
        int W, H, w, h;
    } const cases[] = {
        {1, 1, 7, 3},       {1, 40, 5, 13},     {37, 1, 100, 1},      {29, 31, 1, 1},
        {64, 48, 17, 11},   {300, 260, 97, 71}, {256, 256, 640, 600}, {33, 70, 200, 9},
        {1000, 3, 1, 2},    {5, 3, 3, 5},       {400, 20, 100, 5},    {1203, 9, 100, 3},
        {5000, 5, 37, 2},   {703, 7, 171, 6},   {22, 400, 11, 100},   {90, 400, 23, 97},
        {60, 500, 17, 120}, {40, 3000, 14, 20},
    };
    for (TResampleFilter f :
         {rfLanczos3, rfTriangle, rfMitchell, rfBSpline, rfBell, rfHermite, rfNearest, rfLinear}) {
        for (const Case& c : cases) {
            if (f != rfLanczos3 && f != rfTriangle && c.W * c.H > 10000) continue;
            TIEBitmap src, plain, fast;
            ASSERT_TRUE(src.Allocate(c.W, c.H, ie24RGB));
            FillRandom(src, uint32_t(c.W * 31 + c.h));
            TResampleOptions o;
            o.Reference = true;
            ASSERT_TRUE(ResampleBitmap(src, plain, c.w, c.h, f, o));
            o.Reference = false;
            o.Vector = level;
            ASSERT_TRUE(ResampleBitmap(src, fast, c.w, c.h, f, o));
            ASSERT_EQ(fast.Width(), c.w);
            ASSERT_EQ(fast.Height(), c.h);
            EXPECT_EQ(Pixels(plain), Pixels(fast))
                << "filter " << int(f) << " " << c.W << "x" << c.H << " -> " << c.w << "x" << c.h;
        }
    }
}

std::string LevelName(const testing::TestParamInfo<TResampleVector>& Info) {
    const char* const names[] = {"Scalar", "AVX2", "AVXVNNI", "AVX512VNNI"};
    return names[Info.param];
}

INSTANTIATE_TEST_SUITE_P(Resample, ResampleLevel,
                         testing::Values(rvScalar, rvAVX2, rvAVXVNNI, rvAVX512VNNI), LevelName);

// The horizontal vector loops multiply by a reciprocal instead of dividing by the weight sum.
// The quotients can only go wrong at a multiple of the weight sum (a product just below it) and
// just below the next one (a product rounded up to it); both are checked for every weight sum
// such a loop can meet and every sum it can make (below 2^21 with half the weight sum added).
TEST(Resample, ReciprocalGivesTheExactQuotient) {
    constexpr int32_t kLimit = 1 << 21;
    for (int32_t b = 1; b <= 8208; ++b) {
        const float r = ResampleReciprocal(b), negative = ResampleReciprocal(-b);
        for (int32_t q = 0; int64_t(q) * b < kLimit; ++q) {
            for (const int32_t x : {q * b, std::min(q * b + b - 1, kLimit - 1)}) {
                const int32_t got = int32_t(float(x) * r);
                if (got != x / b || int32_t(float(-x) * r) != -x / b ||
                    int32_t(float(x) * negative) != -(x / b)) {
                    ADD_FAILURE() << x << " / " << b << " gives " << got;
                    return;
                }
            }
        }
    }
}

// The byte loops take the positions of reductions by about 4 or more (the tests above compare
// their results); a smaller reduction has weights beyond 8 bits and keeps the 16-bit loops.
TEST(Resample, ByteLoopsServeLargeReductionsOnly) {
    const auto narrow = [](int W, int w, TResampleFilter f, bool horizontal = true,
                           bool slack = false) {
        const TResampleDenseTable t =
            BuildDenseTable(BuildContributors(f, W, w, horizontal), W, horizontal ? 4 : 2,
                            horizontal, rvAVX512VNNI, slack);
        return int(std::count(t.Narrow.begin(), t.Narrow.end(), 1));
    };
    EXPECT_GE(narrow(3000, 768, rfLanczos3, false), 760);
    EXPECT_EQ(narrow(1500, 768, rfLanczos3, false), 0);
    // All but the positions at the left edge (the loop reads 4 bytes before a group) and at
    // the right edge (32 bytes per group of 8).
    EXPECT_GE(narrow(4000, 1024, rfLanczos3), 1014);
    // Rows with room to read beyond their ends (a stream's band): all but an edge position
    // whose mirrored weights, added up, leave 8 bits.
    EXPECT_GE(narrow(4000, 1024, rfLanczos3, true, true), 1022);
    EXPECT_EQ(narrow(4000, 320, rfLanczos3, true, true), 320);
    EXPECT_GE(narrow(400, 100, rfNearest), 95);
    EXPECT_EQ(narrow(2000, 1024, rfLanczos3), 0);
    EXPECT_EQ(narrow(300, 97, rfLanczos3), 0);
}

// A picture reduced on load by d (each pixel the mean of a d x d block, as a JPEG decoded at a
// reduced DCT scale gives it) and resampled with its reduction known lands where the full
// picture's resample lands. Resampled as if it were the picture itself, its samples sit up to
// (d - 1) / 2 full pixels off near the edges, which costs several dB on fine detail.
TEST(Resample, ReducedSourceStaysInRegisterWithTheFullPicture) {
    struct Case {
        int W, H, d, w, h;
    } const cases[] = {
        {1600, 1200, 8, 96, 72},  // whole blocks
        {1203, 901, 4, 120, 90},  // partial last blocks
        {803, 602, 2, 200, 150},  //
    };
    const auto psnr = [](const TIEBitmap& A, const TIEBitmap& B) {
        const std::vector<uint8_t> a = Pixels(A), b = Pixels(B);
        double se = 0;
        for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
        return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
    };
    for (const Case& c : cases) {
        // Detail up to half the target's finest frequency, in every direction.
        TIEBitmap full, reduced, exact, registered, shifted;
        ASSERT_TRUE(full.Allocate(c.W, c.H, ie24RGB));
        std::mt19937 rng(uint32_t(c.W));
        std::uniform_real_distribution<double> u(0, 1);
        struct Wave {
            double fx, fy, phase, amp;
        };
        std::vector<Wave> waves;
        for (int k = 0; k < 12; ++k) {
            const double f = 0.25 * c.w / c.W * u(rng), a = 6.2832 * u(rng);
            waves.push_back({f * std::cos(a), f * std::sin(a), 6.2832 * u(rng), 4 + 3 * u(rng)});
        }
        for (int y = 0; y < c.H; ++y) {
            uint8_t* p = full.GetScanLine(y);
            for (int x = 0; x < c.W; ++x) {
                double v = 128;
                for (const Wave& wv : waves)
                    v += wv.amp * std::sin(6.2832 * (wv.fx * x + wv.fy * y) + wv.phase);
                p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
        }
        const int rw = (c.W + c.d - 1) / c.d, rh = (c.H + c.d - 1) / c.d;
        ASSERT_TRUE(reduced.Allocate(rw, rh, ie24RGB));
        for (int y = 0; y < rh; ++y)
            for (int x = 0; x < rw; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    int sum = 0, n = 0;
                    for (int yy = y * c.d; yy < std::min(c.H, (y + 1) * c.d); ++yy)
                        for (int xx = x * c.d; xx < std::min(c.W, (x + 1) * c.d); ++xx, ++n)
                            sum += full.GetScanLine(yy)[3 * xx + ch];
                    reduced.GetScanLine(y)[3 * x + ch] = uint8_t((sum + n / 2) / n);
                }
        ASSERT_TRUE(ResampleBitmap(full, exact, c.w, c.h, rfLanczos3));
        ASSERT_TRUE(ResampleBitmap(reduced, shifted, c.w, c.h, rfLanczos3));
        TResampleOptions o;
        o.Reduction = c.d;
        o.FullWidth = c.W;
        o.FullHeight = c.H;
        ASSERT_TRUE(ResampleBitmap(reduced, registered, c.w, c.h, rfLanczos3, o));
        ASSERT_EQ(registered.Width(), c.w);
        ASSERT_EQ(registered.Height(), c.h);
        const double good = psnr(exact, registered), bad = psnr(exact, shifted);
        EXPECT_GE(good, 45.0) << c.W << "x" << c.H << " / " << c.d;
        EXPECT_GT(good, bad + 4) << c.W << "x" << c.H << " / " << c.d;
    }
    // Reduction 1 is the picture itself.
    const TResampleContributors plain = BuildContributors(rfLanczos3, 500, 37, true);
    const TResampleContributors same = BuildContributorsReduced(rfLanczos3, 500, 37, true, 500, 1);
    EXPECT_EQ(plain.Start, same.Start);
    for (size_t i = 0; i < plain.Entries.size(); ++i) {
        EXPECT_EQ(plain.Entries[i].Index, same.Entries[i].Index);
        EXPECT_EQ(plain.Entries[i].Weight, same.Entries[i].Weight);
    }
}

TEST(Resample, WorkerCountFollowsThresholdAndCores) {
    TIEBitmap small(255, 255, ie24RGB), large(256, 256, ie24RGB);
    EXPECT_EQ(ResampleWorkerCount(small), 1);
    const int expected = std::min(IEGlobalSettings().ImageProcMaxThreads, IEPhysicalCoreCount());
    EXPECT_EQ(ResampleWorkerCount(large), std::max(1, expected));
}

TEST(Resample, PixelFormatOfTheResult) {
    struct Case {
        TIEPixelFormat in;
        TResampleFilter f;
        TIEPixelFormat out;
    } const cases[] = {
        {ie8p, rfLanczos3, ie24RGB}, {ie48RGB, rfLanczos3, ie24RGB}, {ie32RGB, rfTriangle, ie24RGB},
        {ie8g, rfLanczos3, ie8g},    {ie16g, rfLanczos3, ie16g},     {ie1g, rfLanczos3, ie24RGB},
        {ie1g, rfProjectBW, ie1g},   {ie24RGB, rfProjectWB, ie1g},   {ie8p, rfNone, ie8p},
        {ie1g, rfNone, ie1g},        {ie48RGB, rfBilinear, ie48RGB}, {ie8p, rfBicubic, ie24RGB},
        {ie8g, rfFastLinear, ie8g},  {ie24RGB, rfWICFant, ie24RGB},  {ie32f, rfBell, ie24RGB},
    };
    for (const Case& c : cases) {
        TIEBitmap b(13, 9, c.in);
        FillRandom(b, 7);
        TPictureProc proc(&b);
        proc.Resample(20, 5, c.f, false);
        EXPECT_EQ(b.Width(), 20);
        EXPECT_EQ(b.Height(), 5);
        EXPECT_EQ(b.PixelFormat(), c.out) << PixelFormatName(c.in) << " filter " << int(c.f);
    }
}

TEST(Resample, BlackAndWhiteBecomesGreyRgb) {
    TIEBitmap b(8, 2, ie1g);
    for (int y = 0; y < 2; ++y) b.GetScanLine(y)[0] = 0x0F;  // left half black, right white
    TPictureProc(&b).Resample(16, 4, rfLanczos3, false);
    ASSERT_EQ(b.PixelFormat(), ie24RGB);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 16; ++x) {
            const TRGB p = b.GetPixels(x, y);
            EXPECT_TRUE(p.r == p.g && p.g == p.b);
        }
        EXPECT_EQ(b.GetPixels(0, y).r, 0);
        EXPECT_EQ(b.GetPixels(15, y).r, 255);
    }
}

TEST(Resample, SinglePixelFillsTheTarget) {
    for (TResampleFilter f : {rfLanczos3, rfBicubic, rfNone, rfTriangle}) {
        TIEBitmap b(1, 1, ie24RGB);
        b.SetPixels(0, 0, CreateRGB(10, 200, 77));
        TPictureProc(&b).Resample(50, 50, f, false);
        ASSERT_EQ(b.Width(), 50);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 50; ++x) ASSERT_EQ(b.GetPixels(x, y), CreateRGB(10, 200, 77));
    }
}

TEST(Resample, PlainStretchTakesTheSourcePixelOfEachPosition) {
    TIEBitmap b;
    Row24(b, {10, 20, 30, 40, 50});
    TPictureProc(&b).Resample(3, 1, rfNone, false);
    EXPECT_EQ(Reds(b), (std::vector<int>{10, 20, 40}));  // trunc(x * 5 / 3)
}

TEST(Resample, OwnInterpolationsStayInsideTheSourceRange) {
    for (TResampleFilter f : {rfFastLinear, rfBilinear, rfBicubic}) {
        TIEBitmap b;
        Row24(b, {0, 100, 200});
        TPictureProc(&b).Resample(5, 3, f, false);
        const std::vector<int> r = Reds(b, 1);
        EXPECT_EQ(r.front(), 0) << int(f);
        EXPECT_EQ(r.back(), 200) << int(f);
        EXPECT_EQ(r[2], 100) << int(f);  // the centre maps onto the middle pixel
    }
}

TEST(Resample, ProjectionsKeepThinLines) {
    // A one-pixel dark line on white survives a reduction to a quarter with rfProjectBW, and a
    // light line on black with rfProjectWB.
    for (bool dark : {true, false}) {
        TIEBitmap b(40, 40, ie24RGB);
        b.Fill(dark ? 0xFFFFFF : 0);
        for (int y = 0; y < 40; ++y)
            b.SetPixels(17, y, dark ? CreateRGB(0, 0, 0) : CreateRGB(255, 255, 255));
        TPictureProc(&b).Resample(10, 10, dark ? rfProjectBW : rfProjectWB, false);
        ASSERT_EQ(b.PixelFormat(), ie1g);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                EXPECT_EQ(Bit(b, x, y), x == 4 ? !dark : dark) << x << "," << y;
    }
}

TEST(Resample, AlphaChannelFollowsThePicture) {
    for (TResampleFilter f : {rfLanczos3, rfNone, rfProjectBW, rfBilinear}) {
        TIEBitmap b(30, 20, ie24RGB);
        FillRandom(b, 3);
        TIEBitmap* a = b.GetAlphaChannel();
        for (int y = 0; y < 20; ++y) std::memset(a->GetScanLine(y), 255, 30);
        a->SetFull(true);
        TPictureProc(&b).Resample(12, 45, f, false);
        ASSERT_TRUE(b.HasAlphaChannel()) << int(f);
        const TIEBitmap* na = b.GetAlphaChannelOpt();
        EXPECT_EQ(na->Width(), 12);
        EXPECT_EQ(na->Height(), 45);
        EXPECT_EQ(na->PixelFormat(), ie8g);
        EXPECT_TRUE(na->Full());
        EXPECT_EQ(na->GetScanLine(44)[11], 255);
    }
}

TEST(Resample, RequestsThatChangeNothing) {
    TIEBitmap b(40, 30, ie24RGB);
    FillRandom(b, 9);
    const std::vector<uint8_t> before = Pixels(b);
    TPictureProc proc(&b);
    int finished = 0;
    proc.OnFinishWork = [&] { ++finished; };
    proc.Resample(40, 30, rfLanczos3, true);  // same size, even with aspect keeping
    proc.Resample(-1, -1, rfLanczos3, false);
    proc.Resample(-20, -10, rfLanczos3, true);
    proc.Resample(0.0, rfLanczos3);
    proc.Resample(200000, 200000, rfLanczos3, false);  // beyond the pixel limit
    EXPECT_EQ(finished, 1);  // only the over-limit attempt reached the core
    EXPECT_EQ(b.Width(), 40);
    EXPECT_EQ(b.Height(), 30);
    EXPECT_EQ(Pixels(b), before);

    // 1024 x 500 in a 1024 x 768 box: the core copies the picture unchanged.
    TIEBitmap c(1024, 500, ie24RGB);
    FillRandom(c, 4);
    const std::vector<uint8_t> cb = Pixels(c);
    TPictureProc(&c).Resample(1024, 768, rfLanczos3, true);
    EXPECT_EQ(c.Height(), 500);
    EXPECT_EQ(Pixels(c), cb);
}

TEST(Resample, ScaleFactorRoundsHalvesToEven) {
    TIEBitmap b(5, 3, ie24RGB);
    TPictureProc(&b).Resample(0.5, rfTriangle);
    EXPECT_EQ(b.Width(), 2);   // 2.5
    EXPECT_EQ(b.Height(), 2);  // 1.5
}

TEST(Resample, UniformPictureStaysUniform) {
    // Every general kernel divides by its own weight sum, rounding, in both passes, every
    // sample size and the plain and fast loops alike.
    struct Case {
        TIEPixelFormat format;
        uint16_t value;
    } const cases[] = {{ie24RGB, 77}, {ie24RGB, 255}, {ie8g, 200}, {ie16g, 40000}};
    for (const Case& c : cases) {
        for (int f = rfTriangle; f <= rfLinear; ++f) {
            for (auto [w, h, reference] :
                 {std::tuple{7, 5, false}, std::tuple{45, 61, false}, std::tuple{45, 61, true}}) {
                TIEBitmap a(23, 17, c.format), b;
                a.Fill(c.format == ie24RGB ? c.value * 0x010101 : c.value);
                TResampleOptions o;
                o.Reference = reference;
                ASSERT_TRUE(ResampleBitmap(a, b, w, h, TResampleFilter(f), o));
                ASSERT_EQ(b.PixelFormat(), c.format);
                const int samples = c.format == ie24RGB ? 3 * w : w;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < samples; ++x) {
                        const uint16_t v =
                            c.format == ie16g ? b.Pixels_ie16g(x, y) : b.GetScanLine(y)[x];
                        ASSERT_EQ(v, c.value) << PixelFormatName(c.format) << " filter " << f
                                              << " at " << x << "," << y;
                    }
            }
        }
    }
}

TEST(Resample, ResampleToItselfAndLeavingTheSource) {
    TIEBitmap self(30, 20, ie24RGB);
    TPictureProc(&self).ResampleTo(self, 10, 5, rfLanczos3, false);
    EXPECT_EQ(self.Width(), 10);
    EXPECT_EQ(self.Height(), 5);
}

TEST(Resample, ResampleToLeavesTheSource) {
    TIEBitmap src(20, 10, ie8g), dst;
    FillRandom(src, 5);
    const std::vector<uint8_t> before = Pixels(src);
    TPictureProc proc(&src);
    std::vector<int> progress;
    proc.OnProgress = [&](int p) { progress.push_back(p); };
    ASSERT_TRUE(proc.ResampleTo(dst, 10, -1, rfLanczos3, false));
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(dst.Width(), 10);
    EXPECT_EQ(dst.Height(), 5);
    EXPECT_EQ(dst.PixelFormat(), ie8g);
    EXPECT_EQ(Pixels(src), before);
}

}  // namespace
}  // namespace tessaly
