#include "proc/resample_stream.h"

#include <algorithm>
#include <system_error>

#include "image/global_settings.h"

namespace tessaly {

bool TResampleStream::Begin(int W, int H, TIEPixelFormat Format, int w, int h, TResampleFilter f,
                            const TResampleOptions& Options, bool Pipelined) {
    Stop();
    fActive = false;
    if (W < 1 || H < 1 || w < 1 || h < 1) return false;
    // Requests the whole-picture path answers otherwise: a copy, the 1 x 1 fill, other
    // pixel formats and filters, the reference loops, and sizes it refuses.
    if (Format != ie24RGB || !IsKernelFilter(f) || Options.Reference) return false;
    if ((W == w && H == h) || (W == 1 && H == 1)) return false;
    const int64_t limit = IEGlobalSettings().MaxImagePixels;
    if (int64_t(w) * h > limit || int64_t(w) * H > limit) return false;

    fW = W;
    fH = H;
    fw = w;
    fh = h;
    fFilter = f;
    fOptions = Options;
    // A batch of photos from one camera has one size: the tables of the last picture fit.
    const TPassKey horizontal{f, W, w, Options.Reduction, Options.FullWidth, Options.Vector};
    if (!(fHorizontalKey == horizontal)) {
        fHorizontal =
            BuildDenseTable(PassContributors(f, W, w, true, Options), W, 4, true, Options.Vector);
        fHorizontalKey = horizontal;
    }
    fBandStride = size_t(W) * 3;
    fInterStride = size_t(w) * 3;
    // Grown only: a batch of similar pictures reuses the same pages. The band is made by the
    // first Rows, so a stream fed from another's band holds none.
    if (fIntermediate.size() < fInterStride * size_t(H))
        fIntermediate.resize(fInterStride * size_t(H));
    fBands = (H + kBandRows - 1) / kBandRows;
    fQueued = fPassed = 0;
    fStopping = false;
    fPipelined = false;
    if (Pipelined && fBands > 1) {
        try {
            fHelper = std::thread([this] {
                for (;;) {
                    int band, queued;
                    {
                        std::unique_lock lock(fMutex);
                        fBandsQueued.wait(lock, [&] { return fStopping || HelperHasWork(); });
                        if (fPassed >= fQueued) return;  // stopping with nothing left
                        band = fPassed;
                        queued = fQueued;
                    }
                    for (; band < queued; ++band) {
                        PassBand(band, Slot(band));
                        {
                            std::lock_guard lock(fMutex);
                            fPassed = band + 1;
                        }
                        // Frees the band's slot for the decoder.
                        fBandsPassed.notify_one();
                    }
                    if (band == fBands) return;
                }
            });
            fPipelined = true;
        } catch (const std::system_error&) {
            // No thread to be had: the caller's thread does the pass.
        }
    }
    fActive = true;
    return true;
}

void TResampleStream::Stop() {
    if (!fHelper.joinable()) return;
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
        // Bands not yet handed over are not passed.
    }
    fBandsQueued.notify_one();
    fHelper.join();
    fPipelined = false;
}

int TResampleStream::BandRows(int Band) const { return std::min(kBandRows, fH - Band * kBandRows); }

uint8_t* TResampleStream::Rows(int Y, int& Count, size_t& Stride) {
    // Y is the next row to come; its band takes one of the slots.
    const int band = Y / kBandRows, inBand = Y % kBandRows;
    // Before the first band is handed over, so the helper never sees the buffer move.
    if (Y == 0 && fBand.size() < fBandStride * kBandRows * kSlots)
        fBand.resize(fBandStride * kBandRows * kSlots);
    if (fPipelined && inBand == 0) {
        // The slot is free once the band that used it before has been passed.
        std::unique_lock lock(fMutex);
        fBandsPassed.wait(lock, [&] { return band - fPassed < kSlots; });
    }
    Count = std::max(1, std::min(kBandRows - inBand, fH - Y));
    Stride = fBandStride;
    return Slot(band) + size_t(inBand) * fBandStride;
}

void TResampleStream::Written(int YEnd) {
    YEnd = std::min(YEnd, fH);
    // Complete bands before YEnd go to the horizontal pass, in order.
    const int complete = YEnd == fH ? fBands : YEnd / kBandRows;
    if (complete <= fQueued) return;
    if (fPipelined) {
        bool wake;
        {
            std::lock_guard lock(fMutex);
            fQueued = complete;
            wake = HelperHasWork();
        }
        if (wake) fBandsQueued.notify_one();
        return;
    }
    for (; fQueued < complete; ++fQueued) PassBand(fQueued, Slot(fQueued));
    fPassed = fQueued;
}

void TResampleStream::WrittenFrom(const TResampleStream& Leader, int YEnd) {
    if (!fActive || fPipelined || Leader.fW != fW || Leader.fH != fH) return;
    YEnd = std::min(YEnd, fH);
    const int complete = YEnd == fH ? fBands : YEnd / kBandRows;
    for (; fQueued < complete; ++fQueued) PassBand(fQueued, Leader.Slot(fQueued));
    fPassed = fQueued;
}

void TResampleStream::PassBand(int Band, const uint8_t* Rows) {
    const int n = BandRows(Band), y0 = Band * kBandRows;
    // Each thread that passes bands has its own row lists.
    thread_local std::vector<const uint8_t*> in;
    thread_local std::vector<uint8_t*> out;
    in.resize(size_t(n));
    out.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        in[size_t(i)] = Rows + size_t(i) * fBandStride;
        out[size_t(i)] = fIntermediate.data() + size_t(y0 + i) * fInterStride;
    }
    HorizontalPass24Fast(in.data(), out.data(), n, fHorizontal);
}

bool TResampleStream::Finish(TIEBitmap& D) {
    if (!fActive) return false;
    if (fPipelined) {
        std::unique_lock lock(fMutex);
        if (fQueued == fBands) fBandsPassed.wait(lock, [&] { return fPassed == fBands; });
    }
    Stop();
    fActive = false;
    if (fPassed != fBands) return false;
    if (!D.Allocate(fw, fh, ie24RGB)) return false;
    const TPassKey vertical{fFilter,        fH, fh, fOptions.Reduction, fOptions.FullHeight,
                            fOptions.Vector};
    if (!(fVerticalKey == vertical)) {
        fVertical = BuildDenseTable(PassContributors(fFilter, fH, fh, false, fOptions), fH, 2,
                                    false, fOptions.Vector);
        fVerticalKey = vertical;
    }
    std::vector<const uint8_t*> rows(static_cast<size_t>(fH));
    for (int y = 0; y < fH; ++y) rows[size_t(y)] = fIntermediate.data() + size_t(y) * fInterStride;
    VerticalPass24Threads(rows.data(), D, fVertical, ResampleWorkerCount(int64_t(fW) * fH, false),
                          fOptions.Progress);
    return true;
}

}  // namespace tessaly
