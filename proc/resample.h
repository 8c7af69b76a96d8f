// The resampler's building blocks: the size rule, the kernels, the contributor lists and
// the core that scales one picture into another. TPictureProc drives them; tests reach them
// directly to check the arithmetic.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "image/bitmap.h"
#include "proc/picture_proc.h"

namespace tessaly {

// Destination size for a request (W x H source). Returns false when there is no usable size:
// both numbers negative, or a side beyond the int range.
bool ResampleSize(int W, int H, int TargetWidth, int TargetHeight, bool bMaintainAspectRatio,
                  int& w, int& h);

// Whether the filter is one of the kernels of the general filtered path.
bool IsKernelFilter(TResampleFilter f);
// Kernel value at signed distance x, and its support, for the kernel filters.
double ResampleKernel(TResampleFilter f, double x);
double ResampleSupport(TResampleFilter f);

// One sample of a pass: the weighted Sum divided by the WeightSum (not 0), rounded to the
// nearest integer with halves away from zero. Truncating instead would darken every pass by
// half a level on average. A constant stays constant: Sum is then an exact multiple.
template <typename Acc>
constexpr Acc ResampleDivide(Acc Sum, Acc WeightSum) {
    const Acc half = (WeightSum < 0 ? -WeightSum : WeightSum) / 2;
    return (Sum < 0 ? Sum - half : Sum + half) / WeightSum;
}

struct TResampleContrib {
    int32_t Index;
    int32_t Weight;
};

// The contributor lists of one pass, flat: the entries of destination position i are
// Entries[Start[i] .. Start[i + 1]).
struct TResampleContributors {
    std::vector<int32_t> Start;
    std::vector<TResampleContrib> Entries;
    int Count() const { return int(Start.size()) - 1; }
    const TResampleContrib* begin(int i) const { return Entries.data() + Start[size_t(i)]; }
    const TResampleContrib* end(int i) const { return Entries.data() + Start[size_t(i) + 1]; }
};

// Lists for scaling SrcSize positions to DstSize; indexes are mirrored at the edges and, with
// ClampIndex, clamped into 0..SrcSize-1.
TResampleContributors BuildContributors(TResampleFilter f, int SrcSize, int DstSize,
                                        bool ClampIndex);

// The highest vector instructions the fast loops may use; each level's loops run only where the
// processor has them, and fall back to the level below. Both VNNI levels run the byte loops
// of both passes with the same dot product on 256-bit registers, in its VEX form (AVX-VNNI) or
// its EVEX form (AVX512-VNNI with AVX512-VL); a processor may have either or both.
enum TResampleVector : uint8_t { rvScalar = 0, rvAVX2 = 1, rvAVXVNNI = 2, rvAVX512VNNI = 3 };

struct TResampleOptions {
    // Run the plain reference loops instead of the fast ones (results are identical).
    bool Reference = false;
    // The fast loops' instructions (tests lower it to check each level's loops).
    TResampleVector Vector = rvAVX512VNNI;
    // Progress 0..100, or empty.
    std::function<void(int)> Progress;
    // The source was reduced on load by this factor from a FullWidth x FullHeight picture,
    // each of its pixels the mean of a Reduction x Reduction block (a JPEG decoded at a reduced
    // DCT scale). The kernel filters are then placed and stretched as on the full picture, so
    // the result stays in register with the full picture's and is not shifted by up to half a
    // block. 1: the source is the picture itself.
    int Reduction = 1;
    int FullWidth = 0, FullHeight = 0;
};

// Lists as BuildContributors gives them for a source that was reduced by Reduction from
// FullSize positions (see TResampleOptions::Reduction); the same as BuildContributors when
// Reduction is 1.
TResampleContributors BuildContributorsReduced(TResampleFilter f, int SrcSize, int DstSize,
                                               bool ClampIndex, int FullSize, int Reduction);
// The lists of one pass (Horizontal: the columns, with clamped indexes) for Options.
TResampleContributors PassContributors(TResampleFilter f, int SrcSize, int DstSize, bool Horizontal,
                                       const TResampleOptions& Options);

// Number of workers for the passes over source picture S.
int ResampleWorkerCount(const TIEBitmap& S);
// The same for a source of Pixels pixels held in memory (InFile: in a temporary file).
int ResampleWorkerCount(int64_t Pixels, bool InFile);

// Scales S into D at w x h (D allocated here, in S's pixel format unless the filter or the
// format needs another one), together with S's alpha channel. Returns false when D cannot be
// allocated.
bool ResampleBitmap(const TIEBitmap& S, TIEBitmap& D, int w, int h, TResampleFilter f,
                    const TResampleOptions& Options = {});

}  // namespace tessaly
