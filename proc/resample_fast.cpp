#include "proc/resample_fast.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "proc/thread_pool.h"

namespace tessaly {

// Bounds under which the vector loops are exact: 16-bit weights, and sums plus half the weight
// sum (at most 255.5 times the sum of the absolute weights) below 2^24, so that a
// single-precision quotient truncates to the integer quotient, and below 2^21 in the horizontal
// pass, whose loops multiply by the weight sum's reciprocal instead (see resample_avx2.cpp).
static constexpr int64_t kMaxAbsWeightSum = ((int64_t(1) << 24) - 1) * 2 / 511;
static constexpr int64_t kMaxAbsWeightSumHorizontal = ((int64_t(1) << 21) - 1) * 2 / 511;

// Whether dense weights suit the byte loops: 8-bit weights whose pairs of taps 2k, 2k + 1 sum
// to at most 128 in absolute value, so that 255 times a pair stays below 2^15.
static bool NarrowWeights(const std::vector<int32_t>& Dense) {
    const size_t count = Dense.size();
    for (size_t k = 0; k < count; k += 2) {
        const int32_t a = Dense[k], b = k + 1 < count ? Dense[k + 1] : 0;
        if (a < -127 || a > 127 || b < -127 || b > 127) return false;
        if (std::abs(a) + std::abs(b) > 128) return false;
    }
    return true;
}

// Whether the horizontal byte loop's reads stay inside a row of SrcSize pixels for Count taps
// from source position First: 32 bytes from 4 bytes before each group of 8 pixels, which ends
// at most 25 bytes beyond the row (8 taps per group, the last holding at least one).
static bool NarrowReadsFit(int32_t First, int32_t Count, int SrcSize) {
    const int64_t groups = (int64_t(Count) + 7) / 8;
    return int64_t(First) * 3 >= 4 &&
           int64_t(First) * 3 + 24 * (groups - 1) + 28 <= int64_t(SrcSize) * 3;
}

TResampleDenseTable BuildDenseTable(const TResampleContributors& List, int SrcSize, int Group,
                                    bool Horizontal, TResampleVector Vector, bool RowSlack) {
    TResampleDenseTable t;
    const int n = List.Count();
    t.Positions = n;
    t.First.resize(size_t(n));
    t.Count.resize(size_t(n));
    t.Taps.resize(size_t(n));
    t.Offset.resize(size_t(n));
    t.WeightSum.resize(size_t(n));
    t.Vector.resize(size_t(n));
    t.Narrow.resize(size_t(n));
    std::vector<int32_t> dense;
    for (int i = 0; i < n; ++i) {
        int32_t lo = SrcSize, hi = -1;
        for (const TResampleContrib* e = List.begin(i); e != List.end(i); ++e) {
            const int32_t idx = std::clamp(e->Index, 0, SrcSize - 1);
            lo = std::min(lo, idx);
            hi = std::max(hi, idx);
        }
        const int32_t count = hi - lo + 1;
        dense.assign(size_t(count), 0);
        int32_t ws = 0;
        for (const TResampleContrib* e = List.begin(i); e != List.end(i); ++e) {
            dense[size_t(std::clamp(e->Index, 0, SrcSize - 1) - lo)] += e->Weight;
            ws += e->Weight;
        }
        const int32_t taps = (count + Group - 1) / Group * Group;
        bool vec = ws != 0;
        int64_t absSum = 0;
        for (int32_t v : dense) {
            if (v < -32768 || v > 32767) vec = false;
            absSum += std::abs(int64_t(v));
        }
        if (absSum > (Horizontal ? kMaxAbsWeightSumHorizontal : kMaxAbsWeightSum)) vec = false;
        // Every group of 4 pixels is read as 16 bytes, at most 13 beyond the row.
        if (Horizontal && !RowSlack && (int64_t(lo) + taps - 4) * 3 + 16 > int64_t(SrcSize) * 3)
            vec = false;
        t.First[size_t(i)] = lo;
        t.Count[size_t(i)] = count;
        t.Taps[size_t(i)] = taps;
        t.Offset[size_t(i)] = int32_t(t.Weights.size());
        t.WeightSum[size_t(i)] = ws;
        t.Vector[size_t(i)] = vec;
        t.Narrow[size_t(i)] = vec && NarrowWeights(dense) &&
                              (!Horizontal || RowSlack || NarrowReadsFit(lo, count, SrcSize));
        for (int32_t k = 0; k < taps; ++k) t.Weights.push_back(k < count ? dense[size_t(k)] : 0);
    }
    t.UseAVX2 = Vector >= rvAVX2 && ResampleHaveAVX2();
    if (t.UseAVX2) {
        t.Level = Vector >= rvAVX512VNNI && ResampleHaveAVX512VNNI() ? rvAVX512VNNI
                  : Vector >= rvAVXVNNI && ResampleHaveAVXVNNI()     ? rvAVXVNNI
                                                                     : rvAVX2;
        if (Horizontal) HorizontalLanesAVX2(t);
    }
    return t;
}

float ResampleReciprocal(int32_t WeightSum) {
    const int32_t b = std::abs(WeightSum);
    float r = 1.0f / float(b);
    // Exact in double: both factors have at most 24 significant bits.
    if (double(r) * b < 1) r = std::nextafter(r, 2.0f);
    return WeightSum < 0 ? -r : r;
}

// Sum of one channel for a position outside the vector bounds: the plain arithmetic.
static inline uint8_t Finish(int32_t sum, int32_t ws, bool zeroSumAs256) {
    int32_t v;
    if (ws != 0)
        v = ResampleDivide(sum, ws);
    else if (zeroSumAs256)
        v = ResampleDivide(sum, 256);
    else
        v = int32_t(std::min<uint32_t>(uint32_t(sum) >> 8, 255));
    return uint8_t(std::clamp(v, 0, 255));
}

void HorizontalPass24Fast(const uint8_t* const* In, uint8_t* const* Out, int RowCount,
                          const TResampleDenseTable& Table) {
    int y = 0;
    if (Table.UseAVX2) {
        const auto rows4 = Table.Level == rvAVX512VNNI ? HorizontalRows4VNNI512
                           : Table.Level == rvAVXVNNI  ? HorizontalRows4VNNI
                                                       : HorizontalRows4AVX2;
        for (; y + 4 <= RowCount; y += 4) rows4(In + y, Out + y, Table);
    }
    for (; y < RowCount; ++y) {
        const uint8_t* src = In[y];
        uint8_t* dst = Out[y];
        if (Table.UseAVX2) {
            HorizontalRowAVX2(src, dst, Table);
            continue;
        }
        for (int i = 0; i < Table.Positions; ++i) HorizontalPixelScalar(src, dst, Table, i);
    }
}

void HorizontalPixelScalar(const uint8_t* In, uint8_t* Out, const TResampleDenseTable& Table,
                           int I) {
    const int32_t count = Table.Count[size_t(I)];
    const int32_t* w = Table.Weights.data() + Table.Offset[size_t(I)];
    const uint8_t* p = In + size_t(Table.First[size_t(I)]) * 3;
    int32_t b = 0, g = 0, r = 0;
    for (int32_t k = 0; k < count; ++k) {
        b += w[k] * p[3 * k];
        g += w[k] * p[3 * k + 1];
        r += w[k] * p[3 * k + 2];
    }
    const int32_t ws = Table.WeightSum[size_t(I)];
    Out[3 * I] = Finish(b, ws, true);
    Out[3 * I + 1] = Finish(g, ws, true);
    Out[3 * I + 2] = Finish(r, ws, true);
}

void VerticalPass24Fast(const uint8_t* const* Rows, uint8_t* Out, int Width, int R,
                        const TResampleDenseTable& Table) {
    const size_t bytes = size_t(Width) * 3;
    if (Table.UseAVX2 && Table.Vector[size_t(R)]) {
        const auto row = Table.Level == rvAVX512VNNI ? VerticalRowVNNI512
                         : Table.Level == rvAVXVNNI  ? VerticalRowVNNI
                                                     : VerticalRowAVX2;
        row(Rows, Out, Width, R, Table);
        return;
    }
    const int32_t first = Table.First[size_t(R)];
    const int32_t* w = Table.Weights.data() + Table.Offset[size_t(R)];
    const int32_t count = Table.Count[size_t(R)];
    const int32_t ws = Table.WeightSum[size_t(R)];
    thread_local std::vector<int32_t> acc;
    acc.assign(bytes, 0);
    for (int32_t k = 0; k < count; ++k) {
        if (!w[k]) continue;
        const uint8_t* row = Rows[first + k];
        for (size_t x = 0; x < bytes; ++x) acc[x] += w[k] * row[x];
    }
    for (size_t x = 0; x < bytes; ++x) Out[x] = Finish(acc[x], ws, false);
}

namespace {

class TResampleVertThread final : public TIEExecutor {
  public:
    TResampleVertThread(const uint8_t* const* Rows, TIEBitmap& D, const TResampleDenseTable& Table,
                        int R0, int R1, const std::function<void(int)>* Progress)
        : fRows(Rows), fD(D), fTable(Table), fR0(R0), fR1(R1), fProgress(Progress) {}

    void Execute() override {
        for (int r = fR0; r < fR1; ++r) {
            VerticalPass24Fast(fRows, fD.GetScanLine(r), fD.Width(), r, fTable);
            if (fProgress) (*fProgress)(int(int64_t(r + 1 - fR0) * 100 / (fR1 - fR0)));
        }
    }

  private:
    const uint8_t* const* fRows;
    TIEBitmap& fD;
    const TResampleDenseTable& fTable;
    int fR0, fR1;
    const std::function<void(int)>* fProgress;
};

}  // namespace

void VerticalPass24Threads(const uint8_t* const* Rows, TIEBitmap& D,
                           const TResampleDenseTable& Table, int Workers,
                           const std::function<void(int)>& Progress) {
    const int h = Table.Positions;
    const int n = std::clamp(Workers, 1, std::max(1, h));
    const int band = h / n;
    TIEThreadPool pool;
    for (int k = 0; k < n; ++k) {
        const int r0 = k * band, r1 = k == n - 1 ? h : r0 + band;
        pool.Add(std::make_unique<TResampleVertThread>(Rows, D, Table, r0, r1,
                                                       k == 0 && Progress ? &Progress : nullptr));
    }
    pool.WaitFor();
}

}  // namespace tessaly
