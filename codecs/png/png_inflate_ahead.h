// A PNG's picture data inflated on a second thread, ahead of the PNG library's reading.
//
// A picture too large to inflate at once (100 megapixels have 300 MB of raw data) is inflated
// chunk by chunk with zlib on a thread of its own into a ring of raw bytes, which the stored
// feed (png_stored_feed.h) hands to the library while it unfilters and transforms the rows
// before. The thread checks every IDAT chunk's checksum before it inflates the chunk, so the
// raw bytes it gives out are those the library's own inflate would give from the same chunks.
// At the first fault (a wrong checksum, damaged or extra data, a file cut short, a stream that
// ends early or gives too much) it stops; the reader then reads the file again the plain way
// (see TPngReader::RestartPlain) from the row it had reached.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "io/stream.h"

namespace tessaly {

class TPngInflateAhead {
  public:
    // Stream: the file, untouched by its owner from Start() until End() or the destructor;
    // IdatBegin: the stream position of the first IDAT chunk's length field; RawBytes: the
    // raw size the header declares; RingBytes: the ring's size; MaxChunkBytes: the longest
    // IDAT chunk the PNG library reads (a longer one is a fault here too).
    TPngInflateAhead(TIEStream& Stream, int64_t IdatBegin, int64_t RawBytes, size_t RingBytes,
                     int64_t MaxChunkBytes);
    ~TPngInflateAhead();
    TPngInflateAhead(const TPngInflateAhead&) = delete;
    TPngInflateAhead& operator=(const TPngInflateAhead&) = delete;

    // Starts the thread; false when there is none to be had.
    bool Start();
    // Copies the raw bytes [Offset, Offset + Len), waiting for them; Offset never goes back.
    // False when they will not come.
    bool Copy(int64_t Offset, uint8_t* Data, size_t Len);
    // After the last raw byte: true when the stream ended there, with the IDAT chunks, and
    // everything was right; then Adler holds the stream's checksum and IdatEnd the stream
    // position after the last IDAT chunk. The thread has ended either way.
    bool End(uint8_t* Adler, int64_t& IdatEnd);
    // Ends the thread (the reader goes the plain way).
    void Stop();

  private:
    void Run();
    bool Inflate();
    // Under fMutex: a quarter of the ring at least is free, so that the two threads do not
    // take turns byte by byte.
    bool HasRoom() const {
        return int64_t(fRingBytes) - (fProduced - fConsumed) >= int64_t(fRingBytes / 4);
    }
    // Waits for room in the ring; false when stopping.
    bool WaitForRoom(uint8_t*& Out, size_t& Room);
    void Produced(size_t Count);

    TIEStream& fStream;
    const int64_t fIdatBegin, fRawBytes, fMaxChunkBytes;
    const size_t fRingBytes;
    std::unique_ptr<uint8_t[]> fRing;
    std::thread fThread;

    std::mutex fMutex;
    std::condition_variable fChanged;
    // Raw bytes written into the ring and taken out of it, counted from the start.
    int64_t fProduced = 0, fConsumed = 0;
    // Each thread wakes the other only when it waits and its wait is over: the reader waits
    // until fProduced reaches fWanted (0: it does not wait), the inflating thread for room.
    int64_t fWanted = 0;
    bool fRoomWanted = false;
    bool fFinished = false, fGood = false, fStopping = false;
    uint32_t fAdler = 0;
    int64_t fIdatEnd = 0;
};

}  // namespace tessaly
