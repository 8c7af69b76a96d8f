#include "proc/resample_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "image/global_settings.h"
#include "proc/resample.h"

namespace tessaly {
namespace {

void FillRandom(TIEBitmap& b, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.GetScanLine(y);
        for (int i = 0; i < b.Width() * 3; ++i) {
            const uint32_t r = rng();
            // Runs of black and white give hard edges, so the passes clip.
            p[i] = (r & 0x300) == 0 ? 0 : (r & 0x300) == 0x100 ? 255 : uint8_t(r);
        }
    }
}

std::vector<uint8_t> Pixels(const TIEBitmap& b) {
    std::vector<uint8_t> out;
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* p = b.GetScanLine(y);
        out.insert(out.end(), p, p + size_t(b.Width()) * 3);
    }
    return out;
}

// Feeds S's rows to the stream the way a decoder does: Step rows per call at most (the
// stream may offer fewer), then Finish into D.
bool Stream(TResampleStream& s, const TIEBitmap& S, int Step, TIEBitmap& D) {
    int y = 0;
    while (y < S.Height()) {
        int count = 0;
        size_t stride = 0;
        uint8_t* p = s.Rows(y, count, stride);
        const int n = std::min({count, Step, S.Height() - y});
        for (int i = 0; i < n; ++i)
            std::memcpy(p + size_t(i) * stride, S.GetScanLine(y + i), size_t(S.Width()) * 3);
        y += n;
        s.Written(y);
    }
    return s.Finish(D);
}

TEST(ResampleStream, EqualsTheWholePicturePath) {
    struct Case {
        int W, H, w, h;
    } const cases[] = {
        {64, 48, 17, 11},    // reduce
        {40, 30, 100, 77},   // enlarge
        {1, 50, 1, 13},      // 1 x N
        {90, 1, 31, 1},      // N x 1
        {1, 40, 5, 90},      // a column widened and lengthened
        {120, 33, 40, 11},   // last band holds one row (33 = 2 x 16 + 1)
        {300, 260, 97, 71},  // enough pixels for several workers
        {1000, 3, 1, 2},     // extreme reduction of the width
        {200, 150, 64, 48},  // more bands than the pipeline holds at once
        {800, 70, 150, 13},  // weights within 8 bits: the byte loop
        {12, 2000, 5, 37},   // each output row needs some 20 bands, more than the slots
        {600, 2, 200, 9},    // two rows lengthened: every output row waits for the last one
        {7, 3, 13, 200},     // one band makes many output rows
        {50, 170, 20, 1},    // one output row from every band
    };
    TResampleStream stream;  // one object for every case: its buffers are reused
    for (TResampleFilter f : {rfLanczos3, rfTriangle, rfMitchell, rfNearest}) {
        for (const Case& c : cases) {
            // Modes: scalar, vector, pipelined (with the tables the vector mode built for the
            // same sizes), and a source reduced on load by 4 from a picture of 4 W - 3 x 4 H - 1.
            for (int mode = 0; mode < 4; ++mode) {
                const bool vector = mode != 0, pipelined = mode >= 2;
                TIEBitmap src, whole, streamed;
                ASSERT_TRUE(src.Allocate(c.W, c.H, ie24RGB));
                FillRandom(src, uint32_t(c.W * 31 + c.h + f));
                TResampleOptions o;
                if (mode == 3) {
                    o.Reduction = 4;
                    o.FullWidth = 4 * c.W - 3;
                    o.FullHeight = 4 * c.H - 1;
                }
                o.Reference = true;
                ASSERT_TRUE(ResampleBitmap(src, whole, c.w, c.h, f, o));
                o.Reference = false;
                o.Vector = vector ? rvAVX512VNNI : rvScalar;
                ASSERT_TRUE(stream.Begin(c.W, c.H, ie24RGB, c.w, c.h, f, o, pipelined));
                ASSERT_TRUE(Stream(stream, src, 1 + (c.W % 5), streamed));
                ASSERT_EQ(streamed.Width(), c.w);
                ASSERT_EQ(streamed.Height(), c.h);
                EXPECT_EQ(streamed.PixelFormat(), ie24RGB);
                EXPECT_EQ(Pixels(whole), Pixels(streamed))
                    << "filter " << int(f) << " " << c.W << "x" << c.H << " -> " << c.w << "x"
                    << c.h << (vector ? "" : " scalar") << (pipelined ? " pipelined" : "")
                    << (mode == 3 ? " reduced" : "");
            }
        }
    }
}

// Bands handed over packed: each band's rows as three planes of a channel each, rows
// Pitch bytes apart (wider than the picture), bottom row first; the stream unpacks them on
// its second thread and gives the pixel rows' result.
TEST(ResampleStream, PackedBandsGiveWhatPixelRowsGive) {
    constexpr int B = TResampleStream::kBandRows;
    struct Case {
        int W, H, w, h;
    } const cases[] = {{64, 48, 17, 11}, {120, 33, 40, 11}, {300, 260, 97, 71},
                       {7, 40, 13, 200}, {12, 2000, 5, 37}, {800, 70, 150, 13}};
    TResampleStream stream;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " -> " << c.w << "x" << c.h);
        TIEBitmap src, whole, packed;
        ASSERT_TRUE(src.Allocate(c.W, c.H, ie24RGB));
        FillRandom(src, uint32_t(c.W * 7 + c.H));
        ASSERT_TRUE(ResampleBitmap(src, whole, c.w, c.h, rfLanczos3, {}));
        ASSERT_TRUE(stream.Begin(c.W, c.H, ie24RGB, c.w, c.h, rfLanczos3, {}, true));
        const size_t pitch = size_t(c.W) + 5, plane = pitch * B;
        const int W = c.W;
        ASSERT_TRUE(stream.TakePacked(
            3 * plane, [=](const uint8_t* Band, int First, int Count, uint8_t* Out, size_t Stride) {
                for (int r = First; r < First + Count; ++r, Out += Stride)
                    for (int x = 0; x < W; ++x)
                        for (int k = 0; k < 3; ++k)
                            Out[3 * x + k] =
                                Band[size_t(k) * plane + size_t(B - 1 - r) * pitch + size_t(x)];
            }));
        for (int y = 0; y < c.H;) {
            int count = 0;
            size_t stride = 0;
            uint8_t* band = stream.Rows(y, count, stride);
            ASSERT_EQ(count, std::min(B, c.H - y));
            std::memset(band, 0xA5, 3 * plane);
            for (int r = 0; r < count; ++r)
                for (int x = 0; x < c.W; ++x)
                    for (int k = 0; k < 3; ++k)
                        band[size_t(k) * plane + size_t(B - 1 - r) * pitch + size_t(x)] =
                            src.GetScanLine(y + r)[3 * x + k];
            y += count;
            stream.Written(y);
        }
        ASSERT_TRUE(stream.Finish(packed));
        EXPECT_EQ(Pixels(whole), Pixels(packed));
    }
    // Only a stream with a second thread takes packed bands (a single band has none).
    ASSERT_TRUE(stream.Begin(64, 48, ie24RGB, 17, 11, rfLanczos3, {}, false));
    EXPECT_FALSE(stream.TakePacked(100, [](const uint8_t*, int, int, uint8_t*, size_t) {}));
    ASSERT_TRUE(stream.Begin(7, 3, ie24RGB, 13, 200, rfLanczos3, {}, true));
    EXPECT_FALSE(stream.TakePacked(100, [](const uint8_t*, int, int, uint8_t*, size_t) {}));
}

// Feeds S's rows to Leader, and from Leader's band to each of Others, as a reader feeds the
// sizes of one picture; rows stop after Rows of them.
void StreamSizes(TResampleStream& Leader, std::vector<TResampleStream>& Others, const TIEBitmap& S,
                 int Rows) {
    for (int y = 0; y < Rows;) {
        int count = 0;
        size_t stride = 0;
        uint8_t* p = Leader.Rows(y, count, stride);
        const int n = std::min({count, 5, Rows - y});
        for (int i = 0; i < n; ++i)
            std::memcpy(p + size_t(i) * stride, S.GetScanLine(y + i), size_t(S.Width()) * 3);
        y += n;
        Leader.Written(y);
        for (TResampleStream& o : Others) o.WrittenFrom(Leader, y);
    }
}

TEST(ResampleStream, SeveralSizesFromOneBandEachEqualTheirOwnPath) {
    // Tall enough that the smallest size's output rows each need more bands than the leader
    // holds at once, and its ring wraps many times.
    TIEBitmap src;
    ASSERT_TRUE(src.Allocate(90, 1500, ie24RGB));
    FillRandom(src, 11);
    struct Size {
        int w, h;
    } const sizes[] = {{60, 700}, {30, 60}, {9, 13}, {200, 3100}};
    std::vector<std::vector<uint8_t>> whole;
    for (const Size& s : sizes) {
        TIEBitmap d;
        TResampleOptions o;
        o.Reference = true;
        ASSERT_TRUE(ResampleBitmap(src, d, s.w, s.h, rfLanczos3, o));
        whole.push_back(Pixels(d));
    }
    TResampleStream leader;
    std::vector<TResampleStream> others(std::size(sizes) - 1);
    for (bool pipelined : {false, true}) {
        for (size_t k = 1; k < std::size(sizes); ++k)
            ASSERT_TRUE(others[k - 1].Begin(90, 1500, ie24RGB, sizes[k].w, sizes[k].h, rfLanczos3));
        ASSERT_TRUE(
            leader.Begin(90, 1500, ie24RGB, sizes[0].w, sizes[0].h, rfLanczos3, {}, pipelined));
        StreamSizes(leader, others, src, 1500);
        for (size_t k = 0; k < std::size(sizes); ++k) {
            TIEBitmap d;
            ASSERT_TRUE((k == 0 ? leader : others[k - 1]).Finish(d));
            EXPECT_EQ(Pixels(d), whole[k])
                << sizes[k].w << "x" << sizes[k].h << (pipelined ? " pipelined" : "");
        }
        // Cut short in the middle of a band: no size gives a picture.
        for (size_t k = 1; k < std::size(sizes); ++k)
            ASSERT_TRUE(others[k - 1].Begin(90, 1500, ie24RGB, sizes[k].w, sizes[k].h, rfLanczos3));
        ASSERT_TRUE(
            leader.Begin(90, 1500, ie24RGB, sizes[0].w, sizes[0].h, rfLanczos3, {}, pipelined));
        StreamSizes(leader, others, src, 1017);
        TIEBitmap d;
        EXPECT_FALSE(leader.Finish(d));
        for (TResampleStream& o : others) EXPECT_FALSE(o.Finish(d));
        EXPECT_TRUE(d.IsEmpty());
    }
}

TEST(ResampleStream, TheRingHoldsWhatTheOutputRowsStillNeed) {
    // A 15000-row photo to 768 rows: each output row reads some 120 source rows, and the
    // ring holds those and a band, not the 15000 rows.
    const TResampleDenseTable t = BuildDenseTable(
        PassContributors(rfLanczos3, 15000, 768, false, {}), 15000, 2, false, rvScalar);
    const int widest = *std::max_element(t.Count.begin(), t.Count.end());
    EXPECT_GE(TResampleStream::RingRows(t, 15000), widest);
    EXPECT_LE(TResampleStream::RingRows(t, 15000), widest + 2 * TResampleStream::kBandRows);
    // Enlarged, a band's rows and the few before it; never more than the picture.
    const TResampleDenseTable up = BuildDenseTable(
        PassContributors(rfLanczos3, 400, 3000, false, {}), 400, 2, false, rvScalar);
    EXPECT_LE(TResampleStream::RingRows(up, 400), 3 * TResampleStream::kBandRows);
    const TResampleDenseTable tiny =
        BuildDenseTable(PassContributors(rfLanczos3, 5, 300, false, {}), 5, 2, false, rvScalar);
    EXPECT_EQ(TResampleStream::RingRows(tiny, 5), 5);
}

TEST(ResampleStream, DeclinesWhatOnlyTheWholePathDoes) {
    struct Case {
        int W, H;
        TIEPixelFormat Format;
        int w, h;
        TResampleFilter Filter;
        bool Reference;
    } const cases[] = {
        {40, 30, ie24RGB, 40, 30, rfLanczos3, false},    // unchanged size: a copy
        {1, 1, ie24RGB, 5, 5, rfLanczos3, false},        // single pixel fills the target
        {40, 30, ie8g, 20, 15, rfLanczos3, false},       // grey keeps its own path
        {40, 30, ie48RGB, 20, 15, rfLanczos3, false},    // converted first
        {40, 30, ie24RGB, 20, 15, rfNone, false},        // plain stretch
        {40, 30, ie24RGB, 20, 15, rfBicubic, false},     // own interpolation
        {40, 30, ie24RGB, 20, 15, rfFastLinear, false},  //
        {40, 30, ie24RGB, 20, 15, rfLanczos3, true},     // the reference loops
        {40, 30, ie24RGB, 0, 15, rfLanczos3, false},     // no size
    };
    TResampleStream stream;
    for (const Case& c : cases) {
        TResampleOptions o;
        o.Reference = c.Reference;
        EXPECT_FALSE(stream.Begin(c.W, c.H, c.Format, c.w, c.h, c.Filter, o))
            << c.W << "x" << c.H << " format " << int(c.Format) << " filter " << int(c.Filter);
        EXPECT_FALSE(stream.Active());
    }
    // Beyond the pixel limit the whole path leaves the picture; so does the stream.
    TIEGlobalSettings& g = IEGlobalSettings();
    const int64_t saved = g.MaxImagePixels;
    g.MaxImagePixels = 1000;
    EXPECT_FALSE(stream.Begin(100, 100, ie24RGB, 20, 60, rfLanczos3));
    g.MaxImagePixels = saved;
}

TEST(ResampleStream, FinishWantsEveryRowAndAStoppedPictureLeavesNoTrace) {
    TIEBitmap src, whole;
    ASSERT_TRUE(src.Allocate(120, 100, ie24RGB));
    FillRandom(src, 7);
    ASSERT_TRUE(ResampleBitmap(src, whole, 30, 25, rfLanczos3));
    TResampleStream stream;
    for (bool pipelined : {false, true}) {
        // Rows stop after three bands (a reader that failed): no picture.
        TIEBitmap D;
        ASSERT_TRUE(stream.Begin(120, 100, ie24RGB, 30, 25, rfLanczos3, {}, pipelined));
        for (int y = 0; y < 48;) {
            int count = 0;
            size_t stride = 0;
            uint8_t* p = stream.Rows(y, count, stride);
            std::memset(p, 0x7F, size_t(count) * stride);
            y += count;
            stream.Written(y);
        }
        EXPECT_FALSE(stream.Finish(D));
        EXPECT_TRUE(D.IsEmpty());
        // Abandoned without Finish, then the next picture is whole again.
        ASSERT_TRUE(stream.Begin(120, 100, ie24RGB, 30, 25, rfLanczos3, {}, pipelined));
        int count = 0;
        size_t stride = 0;
        stream.Rows(0, count, stride);
        stream.Written(count);
        TIEBitmap again;
        ASSERT_TRUE(stream.Begin(120, 100, ie24RGB, 30, 25, rfLanczos3, {}, pipelined));
        ASSERT_TRUE(Stream(stream, src, 16, again));
        EXPECT_EQ(Pixels(again), Pixels(whole));
    }
}

}  // namespace
}  // namespace tessaly
