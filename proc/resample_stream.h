// Resampling a picture whose rows arrive from a decoder, top to bottom, without holding the
// source picture: the rows are gathered in short bands, each band goes through the horizontal
// pass while it is still in cache, and right after it every output row of the vertical pass
// whose source rows have all been through the horizontal pass is made. The intermediate rows
// live in a ring that holds only the rows some output row still needs, so neither the source
// nor the intermediate picture is ever held whole, and after the last row only the last few
// output rows are left. The result is byte for byte that of ResampleBitmap on the whole
// picture: each output row comes from the same intermediate rows with the same weights,
// whatever the order the rows are made in.
//
// One object serves many pictures in turn and keeps its buffers (band, intermediate ring)
// between them, growing them only when a picture needs more, so a batch does not map and
// fault in fresh memory for every file.
//
// Several sizes of one picture from one decode: one stream takes the rows into its band, and
// each of the others, begun for the same source rows, passes the same bands from there
// (WrittenFrom) into its own intermediate rows; every size is still resampled from the
// source rows, so each gives the bytes of a stream of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "image/bitmap.h"
#include "proc/resample.h"
#include "proc/resample_fast.h"

namespace tessaly {

class TResampleStream {
  public:
    // Rows gathered before a band goes through the horizontal pass.
    static constexpr int kBandRows = 16;
    // Bands held at once when a second thread runs the passes.
    static constexpr int kSlots = 8;
    // Bands that wake that thread at once (or the picture's last ones): it passes them in one
    // go and sleeps again, so a picture costs one wake-up per kWakeBands bands instead of one
    // per band. Each wake-up costs both threads far more than a band's pass takes to hand
    // over. At most kSlots, or the decoder would wait for a thread that sleeps.
    static constexpr int kWakeBands = 4;
    static_assert(kWakeBands <= kSlots);

    TResampleStream() = default;
    TResampleStream(const TResampleStream&) = delete;
    TResampleStream& operator=(const TResampleStream&) = delete;
    ~TResampleStream() { Stop(); }

    // Prepares scaling W x H source rows of Format to exactly w x h with filter f. False when
    // this path would not give what ResampleBitmap gives for the same request (a format other
    // than ie24RGB, a filter outside the general filtered path, an unchanged size, a 1 x 1
    // source, a size beyond the pixel limit), or when the result cannot be allocated: the
    // caller then takes the whole picture.
    // With Pipelined, a second thread runs both passes on the finished bands while the caller
    // decodes the next ones (same bytes; less wall time when a core is free).
    bool Begin(int W, int H, TIEPixelFormat Format, int w, int h, TResampleFilter f,
               const TResampleOptions& Options = {}, bool Pipelined = false);

    // Bands that come packed in the decoder's own form, BandBytes bytes each, which Unpack
    // makes into rows (Count rows of the band from its row First, into Out, Stride apart) on
    // the thread that passes the band, so that this work leaves the decoder's thread. Only
    // for a pipelined stream, after Begin and before the first Rows; false otherwise (the
    // rows then come as pixels). Rows then gives room for a band at its first row, and
    // WrittenFrom does not take this stream's bands.
    using TUnpack =
        std::function<void(const uint8_t* Band, int First, int Count, uint8_t* Out, size_t Stride)>;
    bool TakePacked(size_t BandBytes, TUnpack Unpack);

    // Space for source rows from Y on: row Y is at the returned pointer, the next ones Stride
    // bytes apart; Count (at least 1) rows may be written there before Written is called.
    // Rows must be given in order, Y being the number of rows written so far.
    uint8_t* Rows(int Y, int& Count, size_t& Stride);
    // Rows before YEnd are written; full bands (and the last one) are resampled across, and
    // the output rows they complete are made.
    void Written(int YEnd);
    // In place of Rows and Written, for a stream begun without Pipelined for the same source
    // width and height as Leader: Leader.Written(YEnd) has just been called, and the bands
    // complete before YEnd go from Leader's band through this stream's horizontal pass, on
    // the calling thread. Call it from the thread that writes Leader's rows, before Leader's
    // next Rows (which may reuse the slots). Such a stream never makes a band of its own.
    void WrittenFrom(const TResampleStream& Leader, int YEnd);

    // After the last row: the picture (w x h, ie24RGB) into D. False when rows are missing.
    bool Finish(TIEBitmap& D);

    // Intermediate rows the ring holds for a picture of H source rows resampled to the
    // output rows of Vertical (a vertical pass table), at least one band's.
    static int RingRows(const TResampleDenseTable& Vertical, int H);

    bool Active() const { return fActive; }
    int SourceWidth() const { return fW; }
    int SourceHeight() const { return fH; }
    int TargetWidth() const { return fw; }
    int TargetHeight() const { return fh; }

  private:
    int BandRows(int Band) const;
    // Each slot lies between kResampleRowSlack bytes that nothing writes, so the horizontal
    // pass may read beyond the ends of its rows (resample_fast.h) without touching a slot
    // the decoder is filling.
    size_t SlotBytes() const {
        return std::max(kBandRows * fBandStride, fPackedBytes) + kResampleRowSlack;
    }
    uint8_t* Slot(int Band) {
        return fBand.data() + kResampleRowSlack + size_t(Band % kSlots) * SlotBytes();
    }
    const uint8_t* Slot(int Band) const {
        return fBand.data() + kResampleRowSlack + size_t(Band % kSlots) * SlotBytes();
    }
    // The pass tables (kept when the geometry is the last picture's), the ring and its rows:
    // on the thread that passes the bands, before the first.
    void Prepare();
    // The second thread's loop: passes the bands handed over until the last or Stop.
    void Help();
    // The horizontal pass of band Band, whose first row is at Rows (the next ones
    // fBandStride apart), then the output rows it completes.
    void PassBand(int Band, const uint8_t* Rows);
    // Reports progress, on the caller's thread, as output rows are made.
    void ReportProgress();
    // Under fMutex: enough bands wait for the helper to wake it, or the last ones.
    bool HelperHasWork() const {
        return fQueued - fPassed >= kWakeBands || (fQueued == fBands && fPassed < fQueued);
    }
    // Ends the helper thread, if one runs (after a picture whose rows stopped early too).
    void Stop();

    bool fActive = false;
    int fW = 0, fH = 0, fw = 0, fh = 0;
    TResampleFilter fFilter = rfLanczos3;
    TResampleOptions fOptions;
    // What a pass's table was built for; a picture of the same geometry reuses it.
    struct TPassKey {
        TResampleFilter Filter = rfNone;
        int Src = 0, Dst = 0, Reduction = 0, Full = 0;
        TResampleVector Vector = rvScalar;
        bool operator==(const TPassKey&) const = default;
    };
    TResampleDenseTable fHorizontal, fVertical;
    TPassKey fHorizontalKey, fVerticalKey;
    int fRingRows = 0;  // for fVertical
    int fBands = 0;     // bands of the picture
    // Bands handed to the horizontal pass (complete in their slots) and bands passed.
    int fQueued = 0, fPassed = 0;
    std::vector<uint8_t> fBand;  // kSlots slots of kBandRows rows, with room around each
    // fRingRows intermediate rows; source row y's goes to ring row y % fRingRows, and
    // fInterRows[y] points there, the rows the vertical pass reads.
    std::vector<uint8_t> fIntermediate;
    std::vector<uint8_t*> fInterRows;
    size_t fBandStride = 0, fInterStride = 0;
    // Bands that come packed: their size and what makes them into rows (empty otherwise).
    size_t fPackedBytes = 0;
    TUnpack fUnpack;
    // The output picture and its rows made so far (by the thread that passes bands, read by
    // the caller's for progress), and the last percentage reported.
    TIEBitmap fResult;
    std::atomic<int> fDone{0};
    int fReported = -1;
    bool fPipelined = false;
    bool fStopping = false;
    // The second thread ran out of memory: the picture is given up (under fMutex).
    bool fFailed = false;
    std::thread fHelper;
    std::mutex fMutex;
    // The helper waits on the first for bands to pass, the decoder on the second for free
    // slots and, at the end, for the last band.
    std::condition_variable fBandsQueued, fBandsPassed;
};

}  // namespace tessaly
