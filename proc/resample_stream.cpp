#include "proc/resample_stream.h"

#include <algorithm>

#include "image/global_settings.h"

namespace tessaly {

bool TResampleStream::Begin(int W, int H, TIEPixelFormat Format, int w, int h, TResampleFilter f,
                            const TResampleOptions& Options) {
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
    fHorizontal = BuildDenseTable(BuildContributors(f, W, w, true), W, 4, true, Options.Vector);
    fBandStride = size_t(W) * 3;
    fInterStride = size_t(w) * 3;
    // Grown only: a batch of similar pictures reuses the same pages.
    if (fBand.size() < fBandStride * kBandRows) fBand.resize(fBandStride * kBandRows);
    if (fIntermediate.size() < fInterStride * size_t(H))
        fIntermediate.resize(fInterStride * size_t(H));
    fBandStart = 0;
    fDone = 0;
    fActive = true;
    return true;
}

uint8_t* TResampleStream::Rows(int Y, int& Count, size_t& Stride) {
    // Y is the next row to come; the band holds rows from fBandStart on.
    const int inBand = Y - fBandStart;
    Count = std::max(1, std::min(kBandRows - inBand, fH - Y));
    Stride = fBandStride;
    return fBand.data() + size_t(inBand) * fBandStride;
}

void TResampleStream::Written(int YEnd) {
    YEnd = std::min(YEnd, fH);
    if (YEnd - fBandStart >= kBandRows || YEnd == fH) FlushBand(YEnd);
}

void TResampleStream::FlushBand(int YEnd) {
    const int n = YEnd - fBandStart;
    if (n <= 0) return;
    fIn.resize(size_t(n));
    fOut.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        fIn[size_t(i)] = fBand.data() + size_t(i) * fBandStride;
        fOut[size_t(i)] = fIntermediate.data() + size_t(fBandStart + i) * fInterStride;
    }
    HorizontalPass24Fast(fIn.data(), fOut.data(), n, fHorizontal);
    fDone = YEnd;
    fBandStart = YEnd;
}

bool TResampleStream::Finish(TIEBitmap& D) {
    if (!fActive || fDone != fH) return false;
    fActive = false;
    if (!D.Allocate(fw, fh, ie24RGB)) return false;
    const TResampleDenseTable vertical =
        BuildDenseTable(BuildContributors(fFilter, fH, fh, false), fH, 2, false, fOptions.Vector);
    std::vector<const uint8_t*> rows(static_cast<size_t>(fH));
    for (int y = 0; y < fH; ++y) rows[size_t(y)] = fIntermediate.data() + size_t(y) * fInterStride;
    VerticalPass24Threads(rows.data(), D, vertical, ResampleWorkerCount(int64_t(fW) * fH, false),
                          fOptions.Progress);
    return true;
}

}  // namespace tessaly
