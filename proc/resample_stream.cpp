#include "proc/resample_stream.h"

#include <algorithm>
#include <new>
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
    if (!fResult.Allocate(w, h, ie24RGB)) return false;
    fBandStride = size_t(W) * 3;
    fPackedBytes = 0;
    fUnpack = nullptr;
    fInterStride = size_t(w) * 3;
    fDone = 0;
    fReported = -1;
    fBands = (H + kBandRows - 1) / kBandRows;
    fQueued = fPassed = 0;
    fStopping = fFailed = false;
    fPipelined = false;
    if (Pipelined && fBands > 1) {
        try {
            fHelper = std::thread([this] {
                try {
                    // The tables are built here, while the caller decodes the first bands.
                    Prepare();
                    Help();
                } catch (const std::bad_alloc&) {
                    {
                        std::lock_guard lock(fMutex);
                        fFailed = true;
                    }
                    fBandsPassed.notify_one();
                }
            });
            fPipelined = true;
        } catch (const std::system_error&) {
            // No thread to be had: the caller's thread does the passes.
        }
    }
    if (!fPipelined) Prepare();
    fActive = true;
    return true;
}

bool TResampleStream::TakePacked(size_t BandBytes, TUnpack Unpack) {
    if (!fActive || !fPipelined || !Unpack) return false;
    fPackedBytes = BandBytes;
    fUnpack = std::move(Unpack);
    return true;
}

void TResampleStream::Prepare() {
    // A batch of photos from one camera has one size: the tables of the last picture fit.
    const TPassKey horizontal{fFilter,        fW, fw, fOptions.Reduction, fOptions.FullWidth,
                              fOptions.Vector};
    if (!(fHorizontalKey == horizontal)) {
        // The band's rows leave room to read beyond their ends (Slot).
        fHorizontal = BuildDenseTable(PassContributors(fFilter, fW, fw, true, fOptions), fW, 4,
                                      true, fOptions.Vector, true);
        fHorizontalKey = horizontal;
    }
    const TPassKey vertical{fFilter,        fH, fh, fOptions.Reduction, fOptions.FullHeight,
                            fOptions.Vector};
    if (!(fVerticalKey == vertical)) {
        fVertical = BuildDenseTable(PassContributors(fFilter, fH, fh, false, fOptions), fH, 2,
                                    false, fOptions.Vector);
        fRingRows = RingRows(fVertical, fH);
        fVerticalKey = vertical;
    }
    // Grown only: a batch of similar pictures reuses the same pages.
    if (fIntermediate.size() < fInterStride * size_t(fRingRows))
        fIntermediate.resize(fInterStride * size_t(fRingRows));
    fInterRows.resize(size_t(fH));
    for (int y = 0, r = 0; y < fH; ++y, r = r + 1 == fRingRows ? 0 : r + 1)
        fInterRows[size_t(y)] = fIntermediate.data() + size_t(r) * fInterStride;
}

void TResampleStream::Help() {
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
}

int TResampleStream::RingRows(const TResampleDenseTable& Vertical, int H) {
    // While a band is written into the ring, the rows from the first one that an output row
    // not yet made needs (the least First of the rows left) up to the band's end must all be
    // there. Output rows are made in order, each as soon as its last source row is in.
    const int h = Vertical.Positions;
    std::vector<int> least(size_t(h) + 1, H);
    for (int r = h; r-- > 0;)
        least[size_t(r)] = std::min(least[size_t(r) + 1], Vertical.First[size_t(r)]);
    int ring = 0;
    for (int y0 = 0, done = 0; y0 < H; y0 += kBandRows) {
        const int end = std::min(H, y0 + kBandRows);
        ring = std::max(ring, end - std::min(y0, least[size_t(done)]));
        while (done < h && Vertical.First[size_t(done)] + Vertical.Count[size_t(done)] <= end)
            ++done;
    }
    return std::min(ring, H);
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
    if (Y == 0 && fBand.size() < kResampleRowSlack + SlotBytes() * kSlots)
        fBand.resize(kResampleRowSlack + SlotBytes() * kSlots);
    if (fPipelined && inBand == 0) {
        // The slot is free once the band that used it before has been passed.
        std::unique_lock lock(fMutex);
        fBandsPassed.wait(lock, [&] { return fFailed || band - fPassed < kSlots; });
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
        ReportProgress();
        return;
    }
    for (; fQueued < complete; ++fQueued) PassBand(fQueued, Slot(fQueued));
    fPassed = fQueued;
    ReportProgress();
}

void TResampleStream::WrittenFrom(const TResampleStream& Leader, int YEnd) {
    if (!fActive || fPipelined || Leader.fUnpack || Leader.fW != fW || Leader.fH != fH) return;
    YEnd = std::min(YEnd, fH);
    const int complete = YEnd == fH ? fBands : YEnd / kBandRows;
    for (; fQueued < complete; ++fQueued) PassBand(fQueued, Leader.Slot(fQueued));
    fPassed = fQueued;
}

void TResampleStream::PassBand(int Band, const uint8_t* Rows) {
    const int n = BandRows(Band), y0 = Band * kBandRows;
    // Each thread that passes bands has its own row list.
    thread_local std::vector<const uint8_t*> in;
    if (fUnpack) {
        // A packed band is made into pixels four rows at a time (the horizontal pass's own
        // step), into a buffer that stays in cache until the pass has read it; it has room
        // around it for the pass to read beyond the rows' ends, as a slot has.
        constexpr int kChunk = 4;
        thread_local std::vector<uint8_t> pixels;
        pixels.resize(kChunk * fBandStride + 2 * kResampleRowSlack);
        uint8_t* chunk = pixels.data() + kResampleRowSlack;
        for (int r = 0; r < n; r += kChunk) {
            const int k = std::min(kChunk, n - r);
            fUnpack(Rows, r, k, chunk, fBandStride);
            in.resize(size_t(k));
            for (int i = 0; i < k; ++i) in[size_t(i)] = chunk + size_t(i) * fBandStride;
            HorizontalPass24Fast(in.data(), fInterRows.data() + y0 + r, k, fHorizontal);
        }
    } else {
        in.resize(size_t(n));
        for (int i = 0; i < n; ++i) in[size_t(i)] = Rows + size_t(i) * fBandStride;
        HorizontalPass24Fast(in.data(), fInterRows.data() + y0, n, fHorizontal);
    }
    // The output rows whose source rows are now all in; the ring rows that only they needed
    // may take the next bands.
    const int ready = y0 + n;
    int done = fDone.load(std::memory_order_relaxed);
    for (; done < fh && fVertical.First[size_t(done)] + fVertical.Count[size_t(done)] <= ready;
         ++done) {
        VerticalPass24Fast(fInterRows.data(), fResult.GetScanLine(done), fw, done, fVertical);
        fDone.store(done + 1, std::memory_order_relaxed);
    }
}

void TResampleStream::ReportProgress() {
    if (!fOptions.Progress) return;
    const int percent = int(int64_t(fDone.load(std::memory_order_relaxed)) * 100 / fh);
    if (percent == fReported) return;
    fReported = percent;
    fOptions.Progress(percent);
}

bool TResampleStream::Finish(TIEBitmap& D) {
    if (!fActive) return false;
    if (fPipelined) {
        std::unique_lock lock(fMutex);
        if (fQueued == fBands)
            fBandsPassed.wait(lock, [&] { return fFailed || fPassed == fBands; });
    }
    Stop();
    fActive = false;
    if (fFailed || fPassed != fBands || fDone != fh) return false;
    ReportProgress();
    fResult.SwitchTo(D);
    return true;
}

}  // namespace tessaly
