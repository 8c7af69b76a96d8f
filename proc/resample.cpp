/*
 * Resizes a picture and its alpha channel, working on the pixels first and then on the alpha
 * channel with the same filter. The target size comes from ResampleSize. ResamplePixels then
 * chooses, by filter and pixel format, one of several methods: a plain nearest-pixel stretch, the
 * interpolators, projection to 1-bit, or the general separable path. The general path builds
 * contributor lists, each a source index with an integer weight scaled to 256. It uses them for a
 * horizontal pass into a w×H intermediate picture, then for a vertical pass into the w×h result.
 * The 24-bit horizontal pass runs in row bands on a thread pool. Limits, thread counts, the
 * default filter and the colour converter come from the global settings.
 */
#include "proc/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <type_traits>

#include "image/global_settings.h"
#include "image/pixel_convert.h"
#include "proc/resample_fast.h"
#include "proc/resample_interp.h"
#include "proc/thread_pool.h"

namespace tessaly {

// ---------------------------------------------------------------------------------------
// Size rule

static int64_t ClampSide(int64_t v) { return v < 1 ? 1 : v; }

// TargetWidth and TargetHeight each follow the same rule. -1 derives that side from the other, 0
// keeps the source side, and any other negative value is used by its absolute value. For example,
// 400×300 with 200 and -1 gives 200 and 300 * 200 / 400 = 150. The height rule uses the width that
// has already been derived.
bool ResampleSize(int W, int H, int TargetWidth, int TargetHeight, bool bMaintainAspectRatio,
                  int& w, int& h) {
    if (W < 1 || H < 1) return false;
    // Both negative: neither side can be derived from the other.
    if (TargetWidth < 0 && TargetHeight < 0) return false;
    // The aspect ratio can be kept only when both targets are positive sizes.
    if (TargetWidth < 1 || TargetHeight < 1) bMaintainAspectRatio = false;

    // 64-bit products: W * TargetHeight overflows 32 bits for large pictures.
    int64_t nw;
    if (TargetWidth == -1)
        nw = int64_t(W) * TargetHeight / H;
    else if (TargetWidth == 0)
        nw = W;
    else
        nw = TargetWidth < 0 ? -int64_t(TargetWidth) : TargetWidth;
    // Each side is at least 1. For example, 400×300 with width -1 and height 1 gives 400 * 1 / 300
    // = 1.
    nw = ClampSide(nw);

    int64_t nh;
    if (TargetHeight == -1)
        nh = int64_t(H) * nw / W;
    else if (TargetHeight == 0)
        nh = H;
    else
        nh = TargetHeight < 0 ? -int64_t(TargetHeight) : TargetHeight;
    nh = ClampSide(nh);

    // The picture is fitted inside the nw×nh box using the tighter factor. For example, 400×300
    // into 200×200: 400/200 = 2 is greater than 300/200 = 1.5, so f = 0.5 and the result is
    // 200×150.
    if (bMaintainAspectRatio) {
        const double f =
            double(W) / double(nw) > double(H) / double(nh) ? double(nw) / W : double(nh) / H;
        // nearbyint rounds halves to even in the default rounding mode.
        nw = int64_t(std::max(1.0, std::nearbyint(W * f)));
        nh = int64_t(std::max(1.0, std::nearbyint(H * f)));
    }
    // For example, a TargetWidth of INT_MIN negates to 2^31, which exceeds INT_MAX, so the call
    // fails.
    if (nw > std::numeric_limits<int>::max() || nh > std::numeric_limits<int>::max()) return false;
    w = int(nw);
    h = int(nh);
    return true;
}

// ---------------------------------------------------------------------------------------
// Kernels

bool IsKernelFilter(TResampleFilter f) { return f >= rfTriangle && f <= rfLinear; }

// The normalised sinc, sin(πt)/(πt), with its limit value 1 at t = 0.
static double Sinc(double t) {
    if (t == 0) return 1;
    const double x = std::numbers::pi * t;
    return std::sin(x) / x;
}

// Returns the weight of a source sample at distance x from the centre. Most kernels use |x|.
// Nearest and Linear test the signed x on half-open intervals, so a centre that falls exactly
// midway takes one neighbour, not both. For example, Mitchell gives (16/3)/6 ≈ 0.889 at 0 and (7 -
// 12 + 16/3)/6 ≈ 0.056 at 1.
double ResampleKernel(TResampleFilter f, double x) {
    const double a = std::fabs(x);
    switch (f) {
        case rfTriangle:
            return a < 1 ? 1 - a : 0;
        case rfHermite:
            return a < 1 ? (2 * a - 3) * a * a + 1 : 0;
        case rfBell:
            if (a < 0.5) return 0.75 - a * a;
            if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
            return 0;
        case rfBSpline:
            if (a < 1) return 0.5 * a * a * a - a * a + 2.0 / 3.0;
            if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
            return 0;
        case rfLanczos3:
            return a < 3 ? Sinc(a) * Sinc(a / 3) : 0;
        case rfMitchell:
            if (a < 1) return (7 * a * a * a - 12 * a * a + 16.0 / 3.0) / 6;
            if (a < 2) return (-(7.0 / 3.0) * a * a * a + 12 * a * a - 20 * a + 32.0 / 3.0) / 6;
            return 0;
        case rfNearest:
            return x > -0.5 && x <= 0.5 ? 1 : 0;
        case rfLinear:
            if (x >= -1 && x < 0) return 1 + x;
            if (x >= 0 && x < 1) return 1 - x;
            return 0;
        default:
            return 0;
    }
}

// The radius beyond which the kernel is 0. Contributor lists scan only centre ± support, widened
// when the picture is reduced. Every filter not listed, including Nearest and Linear, uses 1.
double ResampleSupport(TResampleFilter f) {
    switch (f) {
        case rfBell:
            return 1.5;
        case rfBSpline:
        case rfMitchell:
            return 2.0;
        case rfLanczos3:
            return 3.0;
        default:
            return 1.0;
    }
}

// ---------------------------------------------------------------------------------------
// Contributor lists

static int64_t Mirror(int64_t j, int64_t n) {
    // Reflects once about each edge. With n 5: -1 gives 1, 5 gives 4 and 6 gives 3. Indexes
    // farther out stay out of range, which is why PlaceIndex clamps.
    if (j < 0) return -j;
    if (j >= n) return 2 * n - 1 - j;
    return j;
}

// Source index of position j: mirrored at the edges; indexes always end up clamped (the
// vertical pass clamps when it reads), and clamping here as well keeps far-off mirrored
// indexes within 32 bits.
static int32_t PlaceIndex(int64_t j, int SrcSize, bool ClampIndex) {
    int64_t n = Mirror(j, SrcSize);
    // When ClampIndex is false (the vertical lists), the result can lie outside 0..SrcSize-1.
    // VerticalPlainRow clamps such indexes when it reads.
    n = std::clamp<int64_t>(n, ClampIndex ? 0 : -int64_t(SrcSize), 2 * int64_t(SrcSize));
    return int32_t(ClampIndex ? std::clamp<int64_t>(n, 0, SrcSize - 1) : n);
}

// The scale factor of a pass from SrcSize to DstSize positions: the first and last positions
// of both sides meet.
static double PassScale(int SrcSize, int DstSize) {
    // For example, 5 to 9 gives 8/4 = 2, so destination i sits at source i/2. A side of size 1
    // would make a divisor of zero, so the plain ratio is used instead.
    return SrcSize == 1 || DstSize == 1 ? double(DstSize) / SrcSize
                                        : double(DstSize - 1) / (SrcSize - 1);
}

// The list is laid out in compressed rows. Entries from Start[i] up to Start[i+1] belong to
// destination i, so Start has DstSize + 1 items. Each weight is the kernel value times 256,
// rounded; zero weights are dropped.
TResampleContributors BuildContributors(TResampleFilter f, int SrcSize, int DstSize,
                                        bool ClampIndex) {
    const double s = ResampleSupport(f);
    const double scale = PassScale(SrcSize, DstSize);
    const auto place = [&](int64_t j) { return PlaceIndex(j, SrcSize, ClampIndex); };

    TResampleContributors out;
    out.Start.reserve(size_t(DstSize) + 1);
    out.Start.push_back(0);
    for (int i = 0; i < DstSize; ++i) {
        const double c = i / scale;
        const size_t first = out.Entries.size();
        // When reducing, the kernel is widened by fs = 1/scale and its height divided by fs, so
        // the weights still sum to about 256. For example, 10 to 4 gives scale 1/3 and fs 3. With
        // Triangle at i = 1 and c = 3, the weights are 28, 57, 85, 57, 28 for j = 1..5.
        if (scale < 1) {
            const double width = s / scale, fs = 1 / scale;
            const int64_t lo = int64_t(std::floor(c - width)), hi = int64_t(std::ceil(c + width));
            for (int64_t j = lo; j <= hi; ++j) {
                const double wt =
                    std::nearbyint(ResampleKernel(f, (c - double(j)) / fs) * 256 / fs);
                if (wt != 0) out.Entries.push_back({place(j), int32_t(wt)});
            }
        } else {
            // When enlarging, the kernel is sampled once per source pixel. For example, 5 to 9
            // with Triangle at i = 1 and c = 0.5 gives 128 for both j = 0 and j = 1; j = -1 gets
            // weight 0 and is dropped.
            const int64_t lo = int64_t(std::floor(c - s)), hi = int64_t(std::ceil(c + s));
            for (int64_t j = lo; j <= hi; ++j) {
                const double wt = std::nearbyint(ResampleKernel(f, c - double(j)) * 256);
                if (wt != 0) out.Entries.push_back({place(j), int32_t(wt)});
            }
        }
        // A reduction by more than about 512 times rounds every weight to 0, which would turn
        // the whole picture black; take the nearest source pixel instead.
        if (out.Entries.size() == first)
            out.Entries.push_back({place(int64_t(std::floor(c + 0.5))), 256});
        out.Start.push_back(int32_t(out.Entries.size()));
    }
    return out;
}

// The source here is a copy reduced Reduction times from a FullSize picture. Centres and kernel
// widths are taken from the full picture's pass and then mapped onto reduced pixels. Without a
// usable reduction this is the same as BuildContributors.
TResampleContributors BuildContributorsReduced(TResampleFilter f, int SrcSize, int DstSize,
                                               bool ClampIndex, int FullSize, int Reduction) {
    if (Reduction <= 1 || FullSize < 1) return BuildContributors(f, SrcSize, DstSize, ClampIndex);
    const double s = ResampleSupport(f);
    const double d = Reduction;
    // Where the full picture's pass centres destination position i, in full pixels, and
    // the same place on the reduced picture, whose pixel j is the mean of the full pixels
    // d * j .. d * j + d - 1 and so sits at d * j + (d - 1) / 2. The kernel spans as many
    // full pixels as it would on the full picture: fs reduced pixels per destination step.
    const double fullScale = PassScale(FullSize, DstSize);
    // For example, FullSize 100, DstSize 50 and d 2 give fullScale 49/99 and fs ≈ 1.01 reduced
    // pixels per destination step.
    const double fs = 1 / (fullScale * d);
    const auto place = [&](int64_t j) { return PlaceIndex(j, SrcSize, ClampIndex); };

    TResampleContributors out;
    out.Start.reserve(size_t(DstSize) + 1);
    out.Start.push_back(0);
    for (int i = 0; i < DstSize; ++i) {
        // With the same numbers, i = 0 gives c = (0 - 0.5)/2 = -0.25, because reduced pixel 0 sits
        // at full position 0.5.
        const double c = (i / fullScale - (d - 1) / 2) / d;
        const size_t first = out.Entries.size();
        // Reducing further: the kernel is stretched over fs source positions; enlarging:
        // it is sampled at the source positions as they are.
        const double stretch = std::max(1.0, fs);
        const double width = s * stretch;
        const int64_t lo = int64_t(std::floor(c - width)), hi = int64_t(std::ceil(c + width));
        for (int64_t j = lo; j <= hi; ++j) {
            const double wt =
                std::nearbyint(ResampleKernel(f, (c - double(j)) / stretch) * 256 / stretch);
            if (wt != 0) out.Entries.push_back({place(j), int32_t(wt)});
        }
        if (out.Entries.size() == first)
            out.Entries.push_back({place(int64_t(std::floor(c + 0.5))), 256});
        out.Start.push_back(int32_t(out.Entries.size()));
    }
    return out;
}

// Horizontal lists clamp their indexes; vertical lists do not. The full size is taken from the
// pass direction.
TResampleContributors PassContributors(TResampleFilter f, int SrcSize, int DstSize, bool Horizontal,
                                       const TResampleOptions& Options) {
    return BuildContributorsReduced(f, SrcSize, DstSize, Horizontal,
                                    Horizontal ? Options.FullWidth : Options.FullHeight,
                                    Options.Reduction);
}

// ---------------------------------------------------------------------------------------
// General filtered path, plain loops (the reference)

namespace {

// Divides the weighted sum by the weight sum and clamps the result to the range of T. For example,
// an overshoot of 270 in an 8-bit sample becomes 255. When the weights cancel to zero,
// zeroSumAs256 selects division by 256.
template <typename Acc, typename T>
T FinishSample(Acc sum, Acc ws, bool zeroSumAs256) {
    constexpr int64_t maxv = std::numeric_limits<T>::max();
    int64_t v;
    if (ws != 0) {
        v = ResampleDivide<Acc>(sum, ws);
    } else if (zeroSumAs256) {
        v = ResampleDivide<Acc>(sum, 256);
    } else {
        const auto u = std::make_unsigned_t<Acc>(sum) >> 8;
        v = u > std::make_unsigned_t<Acc>(maxv) ? maxv : int64_t(u);
    }
    return T(std::clamp<int64_t>(v, 0, maxv));
}

// Samples of type T, C channels, sums in Acc.
template <typename T, int C, typename Acc>
void HorizontalPlain(const TIEBitmap& S, TIEBitmap& I, const TResampleContributors& list, int y0,
                     int y1, bool zeroSumAs256) {
    // Only rows y0 to y1 are processed, so separate bands write separate rows of I.
    for (int y = y0; y < y1; ++y) {
        const T* src = reinterpret_cast<const T*>(S.GetScanLine(y));
        T* dst = reinterpret_cast<T*>(I.GetScanLine(y));
        for (int i = 0; i < list.Count(); ++i) {
            Acc sum[C] = {};
            Acc ws = 0;
            for (const TResampleContrib* e = list.begin(i); e != list.end(i); ++e) {
                const T* p = src + size_t(e->Index) * C;
                for (int c = 0; c < C; ++c) sum[c] += Acc(e->Weight) * Acc(p[c]);
                ws += e->Weight;
            }
            for (int c = 0; c < C; ++c)
                dst[size_t(i) * C + c] = FinishSample<Acc, T>(sum[c], ws, zeroSumAs256);
        }
    }
}

template <typename T, int C, typename Acc>
void VerticalPlainRow(const std::vector<const uint8_t*>& rows, TIEBitmap& D,
                      const TResampleContributors& list, int r) {
    // rows holds the scan lines of the intermediate picture. Indexes are clamped here because
    // vertical lists are built without clamping.
    const int H = int(rows.size());
    T* dst = reinterpret_cast<T*>(D.GetScanLine(r));
    for (int i = 0; i < D.Width(); ++i) {
        Acc sum[C] = {};
        Acc ws = 0;
        for (const TResampleContrib* e = list.begin(r); e != list.end(r); ++e) {
            const int idx = std::clamp(e->Index, 0, H - 1);
            const T* p = reinterpret_cast<const T*>(rows[size_t(idx)]) + size_t(i) * C;
            for (int c = 0; c < C; ++c) sum[c] += Acc(e->Weight) * Acc(p[c]);
            ws += e->Weight;
        }
        for (int c = 0; c < C; ++c)
            dst[size_t(i) * C + c] = FinishSample<Acc, T>(sum[c], ws, false);
    }
}

// One band of rows of the horizontal pass.
class TResampleHorizThread final : public TIEExecutor {
  public:
    // The object keeps references to the bitmaps, the list and the table, so they must outlive the
    // pool's WaitFor.
    TResampleHorizThread(const TIEBitmap& S, TIEBitmap& I, const TResampleContributors& List,
                         const TResampleDenseTable* Dense, int Y0, int Y1)
        : fS(S), fI(I), fList(List), fDense(Dense), fY0(Y0), fY1(Y1) {}

    void Execute() override {
        if (fY1 <= fY0) return;
        // Without a dense table, the band uses the plain 8-bit, three-channel loops.
        if (!fDense) {
            HorizontalPlain<uint8_t, 3, int32_t>(fS, fI, fList, fY0, fY1, true);
            return;
        }
        std::vector<const uint8_t*> in;
        std::vector<uint8_t*> out;
        for (int y = fY0; y < fY1; ++y) {
            in.push_back(fS.GetScanLine(y));
            out.push_back(fI.GetScanLine(y));
        }
        HorizontalPass24Fast(in.data(), out.data(), fY1 - fY0, *fDense);
    }

  private:
    const TIEBitmap& fS;
    TIEBitmap& fI;
    const TResampleContributors& fList;
    const TResampleDenseTable* fDense;
    int fY0, fY1;
};

// Converts rows done out of total into a percentage, using a 64-bit product.
void ReportProgress(const TResampleOptions& o, int done, int total) {
    if (o.Progress) o.Progress(int(int64_t(done) * 100 / total));
}

// General filtered path for ie24RGB (T uint8, C 3), ie8g (uint8, 1) and ie16g (uint16, 1).
template <typename T, int C, typename Acc>
bool GeneralPath(const TIEBitmap& S, TIEBitmap& D, TResampleFilter f, const TResampleOptions& o) {
    const int W = S.Width(), H = S.Height(), w = D.Width(), h = D.Height();
    constexpr bool k24 = C == 3 && sizeof(T) == 1;
    TIEBitmap I;
    if (!I.Allocate(w, H, S.PixelFormat())) return false;
    // The fast kernels are used only for 24-bit pictures and only when Reference is off.
    const bool fast = k24 && !o.Reference;

    {
        const TResampleContributors list = PassContributors(f, W, w, true, o);
        if constexpr (k24) {
            TResampleDenseTable dense;
            if (fast) dense = BuildDenseTable(list, W, 4, true, o.Vector);
            const int n = ResampleWorkerCount(S);
            // The last band takes the leftover rows. For example, H 10 with n 4 gives rows 0-2,
            // 2-4, 4-6 and 6-10. If H is less than n, every band but the last is empty and returns
            // at once.
            const int band = H / n;
            TIEThreadPool pool;
            for (int k = 0; k < n; ++k) {
                const int y0 = k * band, y1 = k == n - 1 ? H : y0 + band;
                pool.Add(std::make_unique<TResampleHorizThread>(S, I, list, fast ? &dense : nullptr,
                                                                y0, y1));
            }
            // The wait must finish before the block ends, because list and dense go out of scope
            // there, and before the vertical pass reads I.
            pool.WaitFor();
        } else {
            HorizontalPlain<T, C, Acc>(S, I, list, 0, H, false);
        }
    }

    const TResampleContributors list = PassContributors(f, H, h, false, o);
    std::vector<const uint8_t*> rows(static_cast<size_t>(H));
    for (int y = 0; y < H; ++y) rows[size_t(y)] = I.GetScanLine(y);
    if (fast) {
        const TResampleDenseTable dense = BuildDenseTable(list, H, 2, false, o.Vector);
        // Only the vertical pass reports progress; the horizontal pass reports none.
        VerticalPass24Threads(rows.data(), D, dense, ResampleWorkerCount(S), o.Progress);
    } else {
        for (int r = 0; r < h; ++r) {
            VerticalPlainRow<T, C, Acc>(rows, D, list, r);
            ReportProgress(o, r + 1, h);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Plain stretch (rfNone), in any pixel format

void Stretch(const TIEBitmap& S, TIEBitmap& D) {
    // Each destination pixel takes the source pixel at the floor of its scaled position. For
    // example, W 3 to w 7 gives qx 3/7, so x 6 reads int(2.57) = 2. The min calls keep rounding
    // inside the picture.
    const int W = S.Width(), H = S.Height(), w = D.Width(), h = D.Height();
    const double qx = double(W) / w, qy = double(H) / h;
    std::vector<int> xs(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) xs[size_t(x)] = std::min(W - 1, int(x * qx));
    // For ie1g this is 0, so that format takes its own bit path.
    const int bytes = S.BitCount() / 8;
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = S.GetScanLine(std::min(H - 1, int(y * qy)));
        uint8_t* dst = D.GetScanLine(y);
        if (S.PixelFormat() == ie1g) {
            // The row is cleared first because set bits are only ORed in.
            std::memset(dst, 0, size_t(D.RowLen()));
            for (int x = 0; x < w; ++x) {
                const int sx = xs[size_t(x)];
                if (src[sx >> 3] & (0x80 >> (sx & 7))) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        } else {
            for (int x = 0; x < w; ++x)
                std::memcpy(dst + size_t(x) * bytes, src + size_t(xs[size_t(x)]) * bytes,
                            size_t(bytes));
        }
    }
}

// Every pixel of D becomes the single pixel of S (same pixel format).
void FillFromSingle(const TIEBitmap& S, TIEBitmap& D) {
    const int bytes = S.BitCount() / 8;
    const uint8_t* p = S.GetScanLine(0);
    for (int y = 0; y < D.Height(); ++y) {
        uint8_t* dst = D.GetScanLine(y);
        for (int x = 0; x < D.Width(); ++x) std::memcpy(dst + size_t(x) * bytes, p, size_t(bytes));
    }
}

// The 8-bit work picture of an ie1g picture: set bits 255, clear bits 0.
bool BitsToGrey(const TIEBitmap& S, TIEBitmap& G) {
    // The grey copy is allocated at the source size; the caller then resizes it.
    if (!G.Allocate(S.Width(), S.Height(), ie8g)) return false;
    for (int y = 0; y < S.Height(); ++y) {
        const uint8_t* src = S.GetScanLine(y);
        uint8_t* dst = G.GetScanLine(y);
        for (int x = 0; x < S.Width(); ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
    return true;
}

bool AllocateLike(TIEBitmap& D, const TIEBitmap& S, int w, int h, TIEPixelFormat format) {
    if (!D.Allocate(w, h, format)) return false;
    // A palette picture gets the source palette, so its copied indexes keep their colours.
    if (format == ie8p && S.PixelFormat() == ie8p) S.CopyPaletteTo(D);
    return true;
}

// Filters from the platform scaler are not kernels of the general path, so they are replaced here
// before being used there.
TResampleFilter KernelFallback(TResampleFilter f) {
    // Filters of the platform scaler map to the nearest kernel of the general path.
    switch (f) {
        case rfWICNearestNeighbor:
            return rfNearest;
        case rfWICLinear:
            return rfTriangle;
        case rfWICCubic:
            return rfMitchell;
        case rfWICFant:
            return rfLanczos3;
        default:
            return f;
    }
}

// The pixels only (no alpha channel).
bool ResamplePixels(const TIEBitmap& S, TIEBitmap& D, int w, int h, TResampleFilter f,
                    const TResampleOptions& o) {
    const int W = S.Width(), H = S.Height();
    const TIEPixelFormat pf = S.PixelFormat();
    // Same size: only the pixels are copied, and any alpha channel is detached. The call succeeds
    // if the copy holds an image.
    if (W == w && H == h) {
        D.AssignEx(S, false);
        D.DetachAlphaChannel(false);
        return !D.IsEmpty();
    }
    // rfNone stretches in the source pixel format, including palette and 1-bit pictures.
    if (f == rfNone) {
        if (!AllocateLike(D, S, w, h, pf)) return false;
        Stretch(S, D);
        return true;
    }
    f = KernelFallback(f);
    // Filter values outside the enumeration become Triangle.
    if (f >= kResampleFilterCount) f = rfTriangle;
    // Projection keeps a 1-bit picture 1-bit. Every other filter resizes an 8-bit grey copy and
    // expands it to an ie24RGB result.
    if (pf == ie1g) {
        if (f == rfProjectBW || f == rfProjectWB) {
            if (!D.Allocate(w, h, ie1g)) return false;
            ProjectToBits(S, D, f == rfProjectBW);
            return true;
        }
        TIEBitmap grey, small;
        if (!BitsToGrey(S, grey)) return false;
        if (!small.Allocate(w, h, ie8g) || !D.Allocate(w, h, ie24RGB)) return false;
        if (f == rfFastLinear || f == rfBilinear || f == rfBicubic)
            Interpolate(grey, small, f);
        else if (!GeneralPath<uint8_t, 1, int32_t>(grey, small, f, o))
            return false;
        for (int y = 0; y < h; ++y) {
            const uint8_t* g = small.GetScanLine(y);
            uint8_t* dst = D.GetScanLine(y);
            for (int x = 0; x < w; ++x) std::memset(dst + size_t(x) * 3, g[x], 3);
        }
        return true;
    }
    // A single source pixel is copied to every destination pixel.
    if (W == 1 && H == 1) {
        if (!AllocateLike(D, S, w, h, pf)) return false;
        FillFromSingle(S, D);
        return true;
    }
    // Bilinear and bicubic run directly only on these four formats. Other formats switch to the
    // default filter from the settings. If that filter is bilinear, bicubic, rfNone or out of
    // range, FastLinear is used instead.
    if (f == rfBilinear || f == rfBicubic) {
        if (pf == ie24RGB || pf == ie8g || pf == ie48RGB || pf == ie16g) {
            if (!D.Allocate(w, h, pf)) return false;
            Interpolate(S, D, f);
            return true;
        }
        f = TResampleFilter(IEGlobalSettings().DefaultResampleFilter);
        if (f == rfBilinear || f == rfBicubic || f == rfNone || f >= kResampleFilterCount)
            f = rfFastLinear;
        f = KernelFallback(f);
    }
    if (pf == ie8g || pf == ie16g) {
        if (f == rfProjectBW || f == rfProjectWB) {
            if (!D.Allocate(w, h, ie1g)) return false;
            ProjectToBits(S, D, f == rfProjectBW);
            return true;
        }
        if (!D.Allocate(w, h, pf)) return false;
        if (f == rfFastLinear) {
            Interpolate(S, D, f);
            return true;
        }
        return pf == ie8g ? GeneralPath<uint8_t, 1, int32_t>(S, D, f, o)
                          : GeneralPath<uint16_t, 1, int64_t>(S, D, f, o);
    }
    // All remaining formats are converted to ie24RGB first, so the result is ie24RGB, or ie1g for
    // the projection filters.
    TIEBitmap converted;
    const TIEBitmap* src = &S;
    if (pf != ie24RGB) {
        if (!IECopyAsRGB24(S, converted)) return false;
        src = &converted;
    }
    if (f == rfProjectBW || f == rfProjectWB) {
        if (!D.Allocate(w, h, ie1g)) return false;
        ProjectToBits(*src, D, f == rfProjectBW);
        return true;
    }
    if (!D.Allocate(w, h, ie24RGB)) return false;
    if (f == rfFastLinear) {
        Interpolate(*src, D, f);
        return true;
    }
    return GeneralPath<uint8_t, 3, int32_t>(*src, D, f, o);
}

}  // namespace

// Work stays on one thread for pictures held in a file and for pictures below the size threshold.
// Otherwise the count is the smaller of the setting and the physical core count, and at least 1.
int ResampleWorkerCount(int64_t Pixels, bool InFile) {
    const TIEGlobalSettings& g = IEGlobalSettings();
    if (InFile) return 1;
    if (Pixels < g.ImageProcThreadsMinSize) return 1;
    return std::max(1, std::min(g.ImageProcMaxThreads, IEPhysicalCoreCount()));
}

int ResampleWorkerCount(const TIEBitmap& S) {
    return ResampleWorkerCount(int64_t(S.Width()) * S.Height(), S.Location() == ieFile);
}

bool ResampleBitmap(const TIEBitmap& S, TIEBitmap& D, int w, int h, TResampleFilter f,
                    const TResampleOptions& Options) {
    if (S.IsEmpty() || w < 1 || h < 1) return false;
    // The destination (and the intermediate picture) would exceed what a reader may allocate.
    const int64_t limit = IEGlobalSettings().MaxImagePixels;
    // The second product bounds the w×H intermediate picture of the horizontal pass.
    if (int64_t(w) * h > limit || int64_t(w) * S.Height() > limit) return false;
    if (!ResamplePixels(S, D, w, h, f, Options)) {
        // On failure the destination is freed, so no half-written result remains.
        D.FreeImage(true);
        return false;
    }
    const TIEBitmap* alpha = S.GetAlphaChannelOpt();
    if (!alpha || alpha->IsEmpty()) return true;
    // The alpha channel follows with the same filter; its 8-bit paths keep it ie8g.
    TResampleFilter af = f;
    // Projection filters produce 1-bit output, so the alpha channel uses FastLinear with them
    // instead.
    if (f == rfProjectBW || f == rfProjectWB) af = rfFastLinear;
    auto a = std::make_unique<TIEBitmap>();
    // The alpha options copy only Reference and Vector. The alpha pass therefore reports no
    // progress and runs without a reduction.
    TResampleOptions ao;
    ao.Reference = Options.Reference;
    ao.Vector = Options.Vector;
    if (!ResamplePixels(*alpha, *a, w, h, af, ao)) {
        D.FreeImage(true);
        return false;
    }
    a->SetFull(alpha->Full());
    D.ReplaceAlphaChannel(std::move(a));
    return true;
}

}  // namespace tessaly
