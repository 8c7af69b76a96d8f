/*
 * Reduces a picture to a palette of at most 256 colours and maps colours to palette positions.
 * TIEQuantizer's constructor fills the caller's ColorMap by one strategy. A colour RGB picture
 * that holds no more than the asked count keeps its exact colour list; otherwise the global
 * settings pick a self-organising network or a box split of a 5-bit histogram. An ie8p source
 * keeps its own palette, and otherwise a grey one gets an even ramp. GetRGBIndex then answers from
 * whatever the strategy kept, and IEConvertToPalette drives both over a whole picture.
 */
#include "image/quantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/pixel_convert.h"

namespace tessaly {

namespace {

// Round half to even, as the palette and split-bin rules ask.
int RoundEven(double v) {
    double f = std::floor(v);
    double d = v - f;
    // Halves go up only from an odd floor: 2.5 stays 2, 3.5 becomes 4, and -0.5 has floor -1,
    // which is odd, so it becomes 0.
    if (d > 0.5 || (d == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
    return int(f);
}

int ColorDistance(TRGB a, TRGB b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// First entry of Colors nearest to C (sum of channel differences); 0 for an empty list.
int NearestEntry(const TRGB* Colors, int Count, TRGB C) {
    // The start distance exceeds the largest possible one (765), so the first entry always
    // replaces it.
    int best = 0, bestDist = 1 << 30;
    for (int i = 0; i < Count; ++i) {
        int d = ColorDistance(Colors[i], C);
        if (d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return best;
}

// Reads the picture's colours row by row: ie24RGB rows directly, any other layout through
// GetPixels into a row buffer.
class TColorRows {
  public:
    explicit TColorRows(const TIEBitmap& Bmp) : fBmp(Bmp), fDirect(Bmp.PixelFormat() == ie24RGB) {
        if (!fDirect) fRow.resize(size_t(std::max(Bmp.Width(), 0)));
    }
    const TRGB* Row(int y) {
        if (fDirect) return reinterpret_cast<const TRGB*>(fBmp.GetScanLine(y));
        // The buffer is refilled on every call, so a pointer returned for one row is only good
        // until the next Row call.
        for (int x = 0; x < fBmp.Width(); ++x) fRow[size_t(x)] = fBmp.GetPixels(x, y);
        return fRow.data();
    }
    TRGB At(int x, int y) const {
        if (fDirect) return reinterpret_cast<const TRGB*>(fBmp.GetScanLine(y))[x];
        return fBmp.GetPixels(x, y);
    }

  private:
    const TIEBitmap& fBmp;
    bool fDirect;
    std::vector<TRGB> fRow;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Exact colours: the distinct colours in order of first appearance. A small open-addressing
// table finds a colour's position; the result is the same as a linear search of the list.

class TIEQuantizer::TExactColors {
  public:
    // Position of C, or -1.
    int Find(TRGB C) const {
        uint32_t key = Key(C);
        // Linear probing. Add never removes, so the first empty slot on the probe path proves the
        // colour absent. With at most 256 colours in 1024 slots, an empty slot is always reached.
        for (uint32_t s = Hash(key);; s = (s + 1) & kMask) {
            if (fSlots[s] < 0) return -1;
            if (fKeys[s] == key) return fSlots[s];
        }
    }
    // Appends C (not yet in the list); the list never holds more than 256 colours.
    void Add(TRGB C) {
        uint32_t key = Key(C);
        uint32_t s = Hash(key);
        while (fSlots[s] >= 0) s = (s + 1) & kMask;
        fKeys[s] = key;
        fSlots[s] = int16_t(fColors.size());
        fColors.push_back(C);
    }
    const std::vector<TRGB>& Colors() const { return fColors; }

  private:
    static constexpr uint32_t kSize = 1024, kMask = kSize - 1;  // at most a quarter full
    static uint32_t Key(TRGB C) { return uint32_t(C.r) << 16 | uint32_t(C.g) << 8 | C.b; }
    // Multiplicative hash: the product's top 10 bits, 0 to 1023, index the 1024-slot table.
    static uint32_t Hash(uint32_t Key) { return (Key * 2654435761u) >> 22; }

    std::vector<TRGB> fColors;
    // A key is meaningful only where its slot is non-negative; emptiness is read from fSlots
    // alone.
    std::array<uint32_t, kSize> fKeys{};
    std::array<int16_t, kSize> fSlots = [] {
        std::array<int16_t, kSize> a{};
        a.fill(-1);
        return a;
    }();
};

// ---------------------------------------------------------------------------------------------
// The two reductions.

class TIEQuantizer::TReduction {
  public:
    virtual ~TReduction() = default;
    virtual int Index(TRGB C) = 0;
};

namespace {

// Self-organising neural network of n neurons. Colour values are held shifted left by 4,
// frequencies in units of 1/65536, the learning rate in units of 1/1024 and the radius
// shifted left by 6.
class TNeuralNet final : public TIEQuantizer::TReduction {
  public:
    // Order matters: learning works in the shifted scale, Unbias brings the neurons back to bytes,
    // and the owner must call WritePalette before BuildIndex, which reorders them.
    TNeuralNet(TColorRows& Rows, int Width, int Height, int N, int SamplingFactor)
        : fN(N), fNet(size_t(N)), fFreq(size_t(N)), fBias(size_t(N), 0) {
        for (int i = 0; i < N; ++i) {
            // The neurons start evenly along the grey diagonal with equal frequencies; for N =
            // 256, neuron i starts at grey i (i x 16 shifted).
            int v = i * 4096 / N;
            fNet[size_t(i)] = {v, v, v, 0};
            fFreq[size_t(i)] = 65536 / N;
        }
        Learn(Rows, Width, Height, SamplingFactor);
        Unbias();
        const int64_t pixels = int64_t(Width) * Height;
        while (fCacheBits < 18 && (int64_t(1) << fCacheBits) < pixels / 16) ++fCacheBits;
        fCacheKey.assign(size_t(1) << fCacheBits, 0);
        fCacheIndex.assign(size_t(1) << fCacheBits, 0);
    }

    void WritePalette(TRGB* ColorMap) const {
        for (int i = 0; i < fN; ++i) {
            const auto& n = fNet[size_t(i)];
            // Neuron i is still palette entry i here, before BuildIndex sorts, and Unbias has made
            // each value 0..255.
            ColorMap[i] = TRGB{uint8_t(n[0]), uint8_t(n[1]), uint8_t(n[2])};
        }
    }

    // Sorts the neurons by green and builds the start index for each green value.
    void BuildIndex() {
        // Selection sort on green, carrying n[3] so each neuron keeps its palette position. For
        // each green value that has neurons, fGreenIndex holds the middle of their run; values in
        // between hold the first neuron above. Greens 10, 10, 20 give 1 for 10, 2 for 11..19 and 2
        // for 20 onward.
        int previous = 0, start = 0;
        for (int i = 0; i < fN; ++i) {
            int small = i, smallVal = fNet[size_t(i)][1];
            for (int j = i + 1; j < fN; ++j)
                if (fNet[size_t(j)][1] < smallVal) {
                    small = j;
                    smallVal = fNet[size_t(j)][1];
                }
            if (small != i) std::swap(fNet[size_t(i)], fNet[size_t(small)]);
            if (smallVal != previous) {
                fGreenIndex[size_t(previous)] = (start + i) >> 1;
                for (int v = previous + 1; v < smallVal; ++v) fGreenIndex[size_t(v)] = i;
                previous = smallVal;
                start = i;
            }
        }
        fGreenIndex[size_t(previous)] = (start + fN - 1) >> 1;
        for (int v = previous + 1; v < 256; ++v) fGreenIndex[size_t(v)] = fN - 1;
    }

    // Nearest neuron, searching outward from the colour's green value. Results are cached by
    // colour, since photos repeat colours heavily.
    int Index(TRGB C) override {
        uint32_t key = uint32_t(C.r) << 16 | uint32_t(C.g) << 8 | C.b;
        uint32_t slot = (key * 2654435761u) >> (32 - fCacheBits);
        // Keys are stored plus one, so a zero-filled slot never matches, black's key being 0.
        if (fCacheKey[slot] == key + 1) return fCacheIndex[slot];
        int result = Search(C.b, C.g, C.r);
        fCacheKey[slot] = key + 1;
        fCacheIndex[slot] = uint8_t(result);
        return result;
    }

  private:
    using TNeuron = std::array<int32_t, 4>;  // blue, green, red, initial position

    int Search(int b, int g, int r) const {
        int bestd = 1000, best = 0;
        int i = fGreenIndex[size_t(g)];
        int j = i - 1;
        while (i < fN || j >= 0) {
            // Neurons are sorted by green, so once the green difference alone reaches the best
            // distance, no neuron further along that side can win and the side stops.
            if (i < fN) {
                const TNeuron& p = fNet[size_t(i)];
                int dist = std::abs(p[1] - g);
                if (dist >= bestd) {
                    i = fN;
                } else {
                    ++i;
                    dist += std::abs(p[0] - b);
                    if (dist < bestd) {
                        dist += std::abs(p[2] - r);
                        if (dist < bestd) {
                            bestd = dist;
                            // p[3] is the position before sorting, which is the palette entry.
                            best = p[3];
                        }
                    }
                }
            }
            if (j >= 0) {
                const TNeuron& p = fNet[size_t(j)];
                int dist = std::abs(g - p[1]);
                if (dist >= bestd) {
                    j = -1;
                } else {
                    --j;
                    dist += std::abs(p[0] - b);
                    if (dist < bestd) {
                        dist += std::abs(p[2] - r);
                        if (dist < bestd) {
                            bestd = dist;
                            best = p[3];
                        }
                    }
                }
            }
        }
        return best;
    }

    // The winner by biased distance; also ages every neuron's frequency and bias and rewards
    // the neuron nearest by plain distance.
    int Contest(int b, int g, int r) {
        // Each neuron's frequency decays by 1/1024 and its bias rises by that amount x 1024. The
        // plain-distance winner gains 64 in frequency and loses 65536 in bias, so a neuron that
        // keeps winning falls back in the biased contest.
        int bestd = INT32_MAX, bestpos = 0, bestbiaspos = 0;
        int64_t bestbiasd = INT64_MAX;
        const TNeuron* net = fNet.data();
        int32_t* freq = fFreq.data();
        int64_t* bias = fBias.data();
        for (int i = 0; i < fN; ++i) {
            const TNeuron& n = net[i];
            int dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
            int64_t biasdist = dist - (bias[i] >> 12);
            // Strict comparisons keep the first neuron of several at the same distance.
            bestpos = dist < bestd ? i : bestpos;
            bestd = std::min(dist, bestd);
            bestbiaspos = biasdist < bestbiasd ? i : bestbiaspos;
            bestbiasd = std::min(biasdist, bestbiasd);
            int32_t betafreq = freq[i] >> 10;
            freq[i] -= betafreq;
            bias[i] += int64_t(betafreq) << 10;
        }
        freq[bestpos] += 64;
        bias[bestpos] -= 65536;
        return bestbiaspos;
    }

    void AlterSingle(int Alpha, int i, int b, int g, int r) {
        TNeuron& n = fNet[size_t(i)];
        // Moves each channel by Alpha/1024 of its distance to the sample: value 1600, sample 800
        // and Alpha 512 give 1600 - 400 = 1200.
        n[0] -= Alpha * (n[0] - b) / 1024;
        n[1] -= Alpha * (n[1] - g) / 1024;
        n[2] -= Alpha * (n[2] - r) / 1024;
    }

    void AlterNeighbours(int Rad, int i, int b, int g, int r) {
        // Neighbours are by list position, not by colour; lo and hi are exclusive and held to the
        // list.
        int lo = std::max(i - Rad, -1), hi = std::min(i + Rad, fN);
        int j = i + 1, k = i - 1;
        for (int q = 1; j < hi || k > lo; ++q) {
            int64_t a = fRadPower[size_t(q)];
            if (j < hi) {
                TNeuron& n = fNet[size_t(j++)];
                // 262144 is 1024 x 256, since fRadPower carries both the learning rate and the
                // falloff in 1/256.
                n[0] -= int32_t(a * (n[0] - b) / 262144);
                n[1] -= int32_t(a * (n[1] - g) / 262144);
                n[2] -= int32_t(a * (n[2] - r) / 262144);
            }
            if (k > lo) {
                TNeuron& n = fNet[size_t(k--)];
                n[0] -= int32_t(a * (n[0] - b) / 262144);
                n[1] -= int32_t(a * (n[1] - g) / 262144);
                n[2] -= int32_t(a * (n[2] - r) / 262144);
            }
        }
    }

    void BuildRadPower(int Alpha, int Rad) {
        fRadPower.assign(size_t(std::max(Rad, 1)), 0);
        for (int k = 0; k < Rad; ++k)
            fRadPower[size_t(k)] = Alpha * (((Rad * Rad - k * k) * 256) / (Rad * Rad));
    }

    void Learn(TColorRows& Rows, int Width, int Height, int SamplingFactor) {
        const int64_t pixels = int64_t(Width) * Height;
        const int64_t bytes = pixels * 3;
        // The first of 499, 491 and 487 that does not divide the byte count shares no factor with
        // the pixel count either, so stepping by it visits every pixel before repeating. 503 is
        // taken when all three divide.
        const int step = bytes % 499 ? 499 : bytes % 491 ? 491 : bytes % 487 ? 487 : 503;
        // Heavier sampling gets slower decay: factor 1 gives 30, factor 30 gives 39.
        const int alphadec = 30 + (SamplingFactor - 1) / 3;
        const int64_t samples = bytes / (3 * int64_t(SamplingFactor));
        const int64_t delta = std::max<int64_t>(samples / 100, 1);

        int alpha = 1024;
        // Radius is in 1/64 of a neuron and starts at N/8 neurons: N = 256 gives 32, and below 16
        // neurons no neighbours move.
        int radius = (fN / 8) * 64;
        int rad = radius >> 6;
        if (rad <= 1) rad = 0;
        BuildRadPower(alpha, rad);

        int64_t pos = 0;
        for (int64_t i = 0; i < samples;) {
            TRGB c = Rows.At(int(pos % Width), int(pos / Width));
            int b = c.b << 4, g = c.g << 4, r = c.r << 4;
            int j = Contest(b, g, r);
            AlterSingle(alpha, j, b, g, r);
            if (rad) AlterNeighbours(rad, j, b, g, r);
            // A step beyond the whole picture (fewer pixels than the step) wraps as often as
            // needed, so the position always stays inside the picture.
            pos = (pos + step) % pixels;
            ++i;
            if (i % delta == 0) {
                // Each round takes 1/alphadec of the rate and 1/30 of the radius: 1024 becomes 990
                // with alphadec 30, and radius 2048 becomes 1980, which is 30 neurons.
                alpha -= alpha / alphadec;
                radius -= radius / 30;
                rad = radius >> 6;
                if (rad <= 1) rad = 0;
                BuildRadPower(alpha, rad);
            }
        }
    }

    void Unbias() {
        for (int i = 0; i < fN; ++i) {
            TNeuron& n = fNet[size_t(i)];
            // (v + 8) >> 4 rounds back to a byte: 1608 gives 101.
            for (int c = 0; c < 3; ++c) n[size_t(c)] = std::clamp((n[size_t(c)] + 8) >> 4, 0, 255);
            n[3] = i;
        }
    }

    int fN;
    std::vector<TNeuron> fNet;
    std::vector<int32_t> fFreq;
    std::vector<int64_t> fBias;
    std::vector<int32_t> fRadPower;
    std::array<int, 256> fGreenIndex{};
    // Lookup cache: 2^10 entries for small pictures up to 2^18 for photos.
    int fCacheBits = 10;
    std::vector<uint32_t> fCacheKey;
    std::vector<uint8_t> fCacheIndex;
};

// Recursive split of a 32 x 32 x 32 colour histogram (5 bits per channel) into at most n
// boxes. Channels are numbered red 0, green 1, blue 2.
class TBoxSplit final : public TIEQuantizer::TReduction {
  public:
    // The histogram is filled once. The whole cube is the first box and is split until there are N
    // boxes or none can be split; then every cell inside a box maps to that box's position in
    // fTable.
    TBoxSplit(TColorRows& Rows, int Width, int Height, int N)
        : fPixels(int64_t(Width) * Height), fHist(32768, 0) {
        for (int y = 0; y < Height; ++y) {
            const TRGB* p = Rows.Row(y);
            for (int x = 0; x < Width; ++x) ++fHist[size_t(Cell(p[x]))];
        }
        TBox first;
        for (int c = 0; c < 3; ++c) {
            first.lo[c] = 0;
            first.hi[c] = 32;
        }
        Fill(first);
        Finish(first);
        fBoxes.push_back(first);
        Split(N);
        for (size_t i = 0; i < fBoxes.size(); ++i) {
            const TBox& b = fBoxes[i];
            for (int r = b.lo[0]; r < b.hi[0]; ++r)
                for (int g = b.lo[1]; g < b.hi[1]; ++g)
                    for (int bl = b.lo[2]; bl < b.hi[2]; ++bl)
                        fTable[size_t(r * 1024 + g * 32 + bl)] = uint8_t(i);
        }
    }

    void WritePalette(TRGB* ColorMap) const {
        for (size_t i = 0; i < fBoxes.size(); ++i) {
            const TBox& b = fBoxes[i];
            // Box means are in 5-bit units, rounded half to even and multiplied by 8: a mean of
            // 12.5 gives 12 and the value 96.
            ColorMap[i] =
                CreateRGB(uint8_t(RoundEven(b.mean[0]) * 8), uint8_t(RoundEven(b.mean[1]) * 8),
                          uint8_t(RoundEven(b.mean[2]) * 8));
        }
    }

    int Index(TRGB C) override { return fTable[size_t(Cell(C))]; }

  private:
    // hist holds, per channel, the box's pixel counts by that channel's value. error is the
    // squared deviations from the mean, summed over channels and divided by the whole picture's
    // pixel count.
    struct TBox {
        double error = 0;
        double mean[3] = {0, 0, 0};
        int64_t count = 0;
        int64_t hist[3][32] = {};
        int lo[3] = {0, 0, 0};  // inclusive
        int hi[3] = {0, 0, 0};  // exclusive
    };
    // Sum of the halves' errors standing for a channel that cannot be split.
    static constexpr double kNoSplit = 17523.6;

    static int Cell(TRGB C) { return (C.r >> 3) * 1024 + (C.g >> 3) * 32 + (C.b >> 3); }

    // Channel histograms and count of a box from the 3-D histogram over its bounds.
    void Fill(TBox& B) const {
        for (auto& h : B.hist) std::fill(std::begin(h), std::end(h), 0);
        B.count = 0;
        for (int r = B.lo[0]; r < B.hi[0]; ++r)
            for (int g = B.lo[1]; g < B.hi[1]; ++g) {
                const int64_t* row = &fHist[size_t(r * 1024 + g * 32)];
                for (int b = B.lo[2]; b < B.hi[2]; ++b) {
                    int64_t n = row[b];
                    B.hist[0][r] += n;
                    B.hist[1][g] += n;
                    B.hist[2][b] += n;
                    B.count += n;
                }
            }
    }

    // Means and error of a box from its channel histograms.
    void Finish(TBox& B) const {
        double error = 0;
        for (int c = 0; c < 3; ++c) {
            int64_t s1 = 0, s2 = 0;
            for (int j = B.lo[c]; j < B.hi[c]; ++j) {
                s1 += B.hist[c][j] * j;
                s2 += B.hist[c][j] * j * j;
            }
            B.mean[c] = B.count ? double(s1) / double(B.count) : 0.0;
            // Sum of squares minus mean² x count equals count x variance for this channel.
            error += double(s2) - B.mean[c] * B.mean[c] * double(B.count);
        }
        // Dividing by the picture's pixel count makes the errors of different boxes comparable; an
        // empty box gets 0 and is never picked.
        B.error = B.count ? error / double(fPixels) : 0.0;
    }

    // Trims each channel's bounds to its first and last non-empty values; an empty channel closes
    // to lo == hi.
    static void Shrink(TBox& B) {
        for (int c = 0; c < 3; ++c) {
            int lo = B.lo[c], hi = B.hi[c];
            while (lo < hi && B.hist[c][lo] == 0) ++lo;
            while (hi > lo && B.hist[c][hi - 1] == 0) --hi;
            B.lo[c] = lo;
            B.hi[c] = hi;
        }
    }

    // Splits B along channel C into Lower and Upper; false when it cannot be split.
    bool SplitAlong(const TBox& B, int C, TBox& Lower, TBox& Upper) const {
        const int lo = B.lo[C], hi = B.hi[C];
        if (hi <= lo + 1) return false;
        const double m = B.mean[C];
        const int64_t N = B.count;
        const int64_t* h = B.hist[C];
        // Cuts are tried from halfway between lo and the mean to halfway between the mean and hi:
        // lo 0, hi 32 and mean 10 give 5 to 21.
        const int f = RoundEven((m + lo) / 2), g = RoundEven((m + hi) / 2);
        int64_t S = 0;
        for (int j = lo; j < f; ++j) S += h[j];
        double T = 0, best = -1;
        int bestU = -1;
        int64_t bestS = 0;
        for (int u = f; u <= g && u < hi; ++u) {
            S += h[u];
            // Every pixel lies at or below u, so this cut and later ones would leave the upper
            // half empty.
            if (S == N) break;
            T += double(u * h[u]) / double(N);
            double score = double(S) / double(N - S) * ((m - T) * (m - T));
            if (score > best) {
                best = score;
                bestU = u;
                bestS = S;
            }
        }
        if (bestU < 0 || bestS <= 0 || bestS >= N) return false;
        Lower = B;
        Lower.hi[C] = bestU + 1;
        // Narrowing one channel changes the other channels' histograms, so the lower half is
        // recounted from the 3-D histogram; the upper half is then the difference.
        Fill(Lower);
        Upper = B;
        Upper.lo[C] = bestU + 1;
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < 32; ++j) Upper.hist[c][j] = B.hist[c][j] - Lower.hist[c][j];
        Upper.count = N - Lower.count;
        Shrink(Lower);
        Shrink(Upper);
        Finish(Lower);
        Finish(Upper);
        return true;
    }

    // Each round splits the box with the largest positive error, the first one on ties. It cuts
    // along the channel whose halves' errors sum least, red before green before blue on ties. A
    // box that no channel can split gets error 0 and is skipped from then on.
    void Split(int N) {
        while (int(fBoxes.size()) < N) {
            int pick = -1;
            for (size_t i = 0; i < fBoxes.size(); ++i)
                if (fBoxes[i].error > 0 &&
                    (pick < 0 || fBoxes[i].error > fBoxes[size_t(pick)].error))
                    pick = int(i);
            if (pick < 0) break;
            TBox& box = fBoxes[size_t(pick)];
            TBox lower[3], upper[3];
            double sum[3];
            for (int c = 0; c < 3; ++c)
                sum[c] = SplitAlong(box, c, lower[c], upper[c]) ? lower[c].error + upper[c].error
                                                                : kNoSplit;
            int chosen = -1;
            if (sum[0] < kNoSplit && sum[0] <= sum[1] && sum[0] <= sum[2])
                chosen = 0;
            else if (sum[1] < kNoSplit && sum[1] <= sum[0] && sum[1] <= sum[2])
                chosen = 1;
            else if (sum[2] < kNoSplit)
                chosen = 2;
            if (chosen < 0) {
                box.error = 0;
                continue;
            }
            // The lower half replaces the box before push_back, which may move the vector and
            // leave box dangling.
            box = lower[chosen];
            fBoxes.push_back(upper[chosen]);
        }
    }

    int64_t fPixels;
    std::vector<int64_t> fHist;
    std::vector<TBox> fBoxes;
    std::array<uint8_t, 32768> fTable{};
};

}  // namespace

// ---------------------------------------------------------------------------------------------

int TIEQuantizer::SamplingFactor(int64_t Pixels, int Quality) {
    if (Quality < 0) {
        if (Pixels < 2000) return 1;
        // Automatic mode: under 2000 pixels every pixel is used. Above that, the factor is
        // RoundEven((13p - 26000)/148000 + 2) held to 1..30, so 100000 pixels give 10.608, rounded
        // to 11.
        return std::clamp(RoundEven(double(Pixels * 13 - 26000) / 148000.0 + 2.0), 1, 30);
    }
    // (100 - q) / 100 x 29 truncated, in exact integer arithmetic.
    return (100 - std::min(Quality, 100)) * 29 / 100 + 1;
}

// NCol is held to 0..256, and MaxCol is not used.
TIEQuantizer::TIEQuantizer(TIEBitmap& Src, TRGB* ColorMap, int NCol, int /*MaxCol*/)
    : fSrcBmp(&Src), fNCol(std::clamp(NCol, 0, 256)) {
    fFoundColors = fNCol;
    if (fNCol == 0 || ColorMap == nullptr) {
        fNCol = 0;
        fFoundColors = 0;
        return;
    }
    const int n = fNCol;
    const int w = Src.Width(), h = Src.Height();
    const TIEPixelFormat format = Src.PixelFormat();
    const bool hasPixels = w > 0 && h > 0 && format != ienull;
    fGrayScale = !hasPixels || Src.IsGrayScale();
    const bool rgb = format == ie24RGB || format == ie32RGB || format == ie48RGB;

    if (!fGrayScale && rgb) {
        TColorRows rows(Src);
        // Exact colours, abandoned as soon as there are more than n.
        auto exact = std::make_unique<TExactColors>();
        bool fits = true;
        for (int y = 0; y < h && fits; ++y) {
            const TRGB* p = rows.Row(y);
            TRGB last{};
            bool haveLast = false;
            for (int x = 0; x < w; ++x) {
                // Pixels equal to their left neighbour skip the lookup, and the run restarts on
                // each row.
                if (haveLast && p[x] == last) continue;
                last = p[x];
                haveLast = true;
                if (exact->Find(p[x]) >= 0) continue;
                // The list is full and this colour is new: n = 16 accepts 16 colours and gives up
                // on the 17th.
                if (int(exact->Colors().size()) == n) {
                    fits = false;
                    break;
                }
                exact->Add(p[x]);
            }
        }
        if (fits) {
            const auto& colors = exact->Colors();
            // The palette follows first appearance; ColorMap entries past the found count keep
            // their old contents.
            std::copy(colors.begin(), colors.end(), ColorMap);
            fFoundColors = int(colors.size());
            fSourceColors = fFoundColors;
            fSQ = std::move(exact);
            fStrategy = iqsExact;
            return;
        }
        fSourceColors = IECountColors(Src);
        const int algorithm = IEGlobalSettings().ColorReductionAlgorithm;
        // -1 picks the box split below 128 colours and the network otherwise; 1 picks the box
        // split, and any other value picks the network.
        fMethod = algorithm == -1 ? (n < 128 ? 1 : 0) : algorithm == 1 ? 1 : 0;
        if (fMethod == 1) {
            auto box = std::make_unique<TBoxSplit>(rows, w, h, n);
            // The box split writes fewer than n entries when its boxes run out of possible splits.
            box->WritePalette(ColorMap);
            fQT = std::move(box);
            fStrategy = iqsBoxSplit;
        } else {
            int s = SamplingFactor(int64_t(w) * h, IEGlobalSettings().ColorReductionQuality);
            auto net = std::make_unique<TNeuralNet>(rows, w, h, n, s);
            // The palette is written before BuildIndex reorders the neurons; Index returns
            // positions in this order.
            net->WritePalette(ColorMap);
            net->BuildIndex();
            fQT = std::move(net);
            fStrategy = iqsNeural;
        }
        return;
    }
    if (format == ie8p) {
        int count = std::min(n, Src.GetPaletteLength());
        for (int i = 0; i < count; ++i) fSrcPalette.push_back(Src.GetPalette(i));
        std::copy(fSrcPalette.begin(), fSrcPalette.end(), ColorMap);
        fStrategy = iqsPalette;
        fSourceColors = Src.GetPaletteLength() > n ? IECountColors(Src) : count;
        return;
    }
    if (fGrayScale) {
        for (int i = 0; i < n; ++i) {
            // Even ramp: n = 4 gives 0, 64, 128 and 192.
            uint8_t v = uint8_t(256 * i / n);
            ColorMap[i] = TRGB{v, v, v};
        }
        fStrategy = iqsGrayRamp;
        // Every grey level keeps its own value only on the full ramp.
        fSourceColors = n < 256 && hasPixels ? IECountColors(Src) : std::min(n, 256);
    }
}

TIEQuantizer::~TIEQuantizer() = default;

int TIEQuantizer::GetRGBIndex(TRGB Color) {
    if (fSQ) {
        int i = fSQ->Find(Color);
        // A colour the picture does not hold gets its nearest entry, never a bad index.
        if (i < 0) {
            const auto& colors = fSQ->Colors();
            i = NearestEntry(colors.data(), int(colors.size()), Color);
        }
        return i;
    }
    // Red alone is the grey level: with 4 entries, red 100 gives 1, the ramp entry 64.
    if (fGrayScale && fNCol > 0) return Color.r * fNCol / 256;
    if (fQT) return fQT->Index(Color);
    if (fStrategy == iqsPalette) {
        const int count = int(fSrcPalette.size());
        // An exact palette match comes first, the first of duplicates winning; otherwise the
        // nearest entry is used.
        for (int i = 0; i < count; ++i)
            if (fSrcPalette[size_t(i)] == Color) return i;
        return NearestEntry(fSrcPalette.data(), count, Color);
    }
    return 0;
}

// Dest must already be an ie8p picture of Source's size, else nothing happens. Dest's used palette
// count sets the colour count, and out-of-range counts mean 256.
void IEConvertToPalette(TIEBitmap& Source, TIEBitmap& Dest) {
    const int w = Source.Width(), h = Source.Height();
    if (w <= 0 || h <= 0 || Dest.PixelFormat() != ie8p || Dest.Width() != w || Dest.Height() != h)
        return;
    int n = Dest.GetPaletteUsed();
    if (n < 1 || n > 256) n = 256;

    // Other layouts go through an ie24RGB copy, so that colour is judged from the pixels the
    // same way for every source.
    TIEBitmap copy;
    TIEBitmap* src = &Source;
    if (Source.PixelFormat() != ie24RGB && IECopyAsRGB24(Source, copy)) src = &copy;

    TRGB map[256] = {};
    TIEQuantizer q(*src, map, n, 255);
    // All 256 entries are written; map starts zeroed, so entries the quantizer does not fill stay
    // all zero.
    for (int i = 0; i < 256; ++i) Dest.SetPalette(i, map[i]);

    TColorRows rows(*src);
    for (int y = 0; y < h; ++y) {
        const TRGB* p = rows.Row(y);
        uint8_t* d = Dest.GetScanLine(y);
        // Width is at least 1 here, so p[0] exists; the index is looked up again only when the
        // colour changes along the row.
        TRGB last = p[0];
        uint8_t index = uint8_t(q.GetRGBIndex(last));
        for (int x = 0; x < w; ++x) {
            if (!(p[x] == last)) {
                last = p[x];
                index = uint8_t(q.GetRGBIndex(last));
            }
            d[x] = index;
        }
    }
}

int64_t IECountColors(const TIEBitmap& Picture) {
    const int w = Picture.Width(), h = Picture.Height();
    if (w <= 0 || h <= 0 || Picture.PixelFormat() == ienull) return 0;
    // One bit per 24-bit colour: 2 MB, whatever the picture's size.
    std::vector<uint64_t> seen(size_t(1) << 18, 0);
    int64_t count = 0;
    TColorRows rows(Picture);
    for (int y = 0; y < h; ++y) {
        const TRGB* p = rows.Row(y);
        for (int x = 0; x < w; ++x) {
            const uint32_t key = uint32_t(p[x].r) << 16 | uint32_t(p[x].g) << 8 | p[x].b;
            // Bit key mod 64 of word key / 64 marks the colour: key 193 is bit 1 of word 3.
            uint64_t& word = seen[key >> 6];
            const uint64_t bit = uint64_t(1) << (key & 63);
            if (!(word & bit)) {
                word |= bit;
                ++count;
            }
        }
    }
    return count;
}

}  // namespace tessaly
