// A PNG's picture data inflated outside the PNG library, handed to it as stored deflate blocks.
//
// zlib's streaming inflate is most of the time of reading a PNG photo. The feed serves the
// library the file's own bytes with the IDAT chunks replaced by one chunk that holds the same
// raw data in stored (uncompressed) blocks, so that the library still unfilters, transforms
// and hands out every row itself, while the raw data is inflated in one of two ways:
//   - at once, with libdeflate, which inflates a whole zlib stream into a whole buffer two to
//     three times faster than zlib, for pictures whose raw data fits kMaxRawBytes. Only a
//     picture whose IDAT data is exactly one valid zlib stream of exactly the raw size the
//     header declares takes this way; for every other file Prepare says no before the library
//     has read a byte, and the file is read as it is, with its own rows, warnings and errors.
//   - ahead, on a second thread, for larger pictures without interlacing
//     (png_inflate_ahead.h). At a fault it finds, the feed gives up (GaveUp) before the
//     library gets a byte that the plain read would not have given it, and the reader reads
//     the file again the plain way from the row it had reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/png/png_inflate_ahead.h"
#include "io/byte_reader.h"
#include "io/load_scratch.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// How the feed inflates: at once, ahead on a thread, or either by the picture's size.
enum class TPngFeedWay : uint8_t { AtOnce, Ahead, Either };

class TPngStoredFeed {
  public:
    // Raw data larger than this is not inflated at once (a 4000 x 3000 RGB photo has 36 MB).
    static constexpr int64_t kMaxRawBytes = int64_t(64) << 20;

    // Looks at the PNG at the stream's position: the header chunk for the raw size, then the
    // IDAT chunks, inflated at once (Way AtOnce, or Either for a picture of at most
    // kMaxRawBytes) or ahead (Ahead, or Either for a larger one). True when the feed can serve
    // the file; the stream is back at its position either way. What the feed holds (the
    // compressed data while inflating, the raw data, and a bound of the picture itself) must
    // fit Limits.MaxImageBytes. With Scratch, the data inflated at once and its compressed
    // form go there; it must stay until the feed is done.
    bool Prepare(TIEStream& Stream, const TIELoadLimits& Limits, TPngFeedWay Way,
                 TIELoadScratch* Scratch = nullptr);

    // Reads the library's next Len bytes from the position Prepare started at: the file's own
    // bytes, except the IDAT chunks, which read as the stored chunk. Fewer bytes at the end of
    // the stream, or when the feed gave up.
    size_t Read(TIEStream& Stream, uint8_t* Data, size_t Len);
    // The inflating thread found a fault: the reader must go the plain way.
    bool GaveUp() const { return fGaveUp; }
    // Ends the inflating thread, if one runs.
    void Stop();

  private:
    bool Look(TIEStream& Stream, const TIELoadLimits& Limits, TPngFeedWay Way, int64_t Available);
    bool Gather(TIEByteReader& Reader, const TIELoadLimits& Limits, int64_t Available,
                uint32_t Width, uint32_t Height, int64_t RawBytes);
    bool CopyRaw(int64_t Offset, uint8_t* Data, size_t Len);
    bool CopyStored(int64_t Offset, uint8_t* Data, size_t Len);
    int64_t BlockHeader(int64_t Block, uint8_t* Header) const;

    int64_t fStart = 0;          // the stream position of the signature
    int64_t fIdatBegin = 0;      // from fStart: the first IDAT chunk's length field
    int64_t fIdatEnd = 0;        // from fStart: just after the last IDAT chunk's checksum
    int64_t fPos = 0;            // from fStart: the library's next byte
    int64_t fMaxIdatLength = 0;  // the longest IDAT chunk the library reads
    bool fPastStored = false;    // the stream is at the bytes after the IDAT chunks

    // The inflated picture data, when inflated at once: in the scratch space or in fOwnRaw.
    const uint8_t* fRaw = nullptr;
    std::unique_ptr<uint8_t[]> fOwnRaw;
    TIELoadScratch* fScratch = nullptr;
    std::unique_ptr<TPngInflateAhead> fAhead;  // else the thread that inflates it
    bool fAheadStarted = false, fAheadEnded = false, fGaveUp = false;
    int64_t fRawBytes = 0;
    uint8_t fAdler[4] = {};
    int64_t fStoredBytes = 0;  // the stored zlib stream: header, blocks, checksum
    uint8_t fChunkHeader[8] = {};
};

}  // namespace tessaly
