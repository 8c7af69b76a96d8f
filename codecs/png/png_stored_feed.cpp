#include "codecs/png/png_stored_feed.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "io/byte_reader.h"
#include "io/byte_writer.h"

namespace tessaly {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint32_t kIHDR = 0x49484452, kIDAT = 0x49444154;
// A chunk's length is at most 2^31 - 1.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
// A stored block: one header byte (final flag, type 0), the length and its complement, then
// at most 65535 data bytes.
constexpr int64_t kBlockHeader = 5, kBlockData = 65535;
constexpr int64_t kBlockBytes = kBlockHeader + kBlockData;

struct TLibdeflate {
    void operator()(libdeflate_decompressor* D) const { libdeflate_free_decompressor(D); }
};

// Bytes of the picture data once inflated, each row with its filter byte and the interlace
// passes one after another, from the header's fields; nullopt for fields the format does not
// allow (the library reports those).
std::optional<int64_t> RawBytes(uint32_t Width, uint32_t Height, int Depth, int ColourType,
                                int Interlace) {
    int channels = 0;
    bool depthOk = Depth == 8 || Depth == 16;
    switch (ColourType) {
        case 0:
            channels = 1;
            depthOk = depthOk || Depth == 1 || Depth == 2 || Depth == 4;
            break;
        case 2:
            channels = 3;
            break;
        case 3:
            channels = 1;
            depthOk = Depth == 1 || Depth == 2 || Depth == 4 || Depth == 8;
            break;
        case 4:
            channels = 2;
            break;
        case 6:
            channels = 4;
            break;
        default:
            return std::nullopt;
    }
    if (!depthOk || Width == 0 || Height == 0 || Width > kMaxChunkLength ||
        Height > kMaxChunkLength || Interlace > 1)
        return std::nullopt;
    const int64_t bits = int64_t(Depth) * channels;
    auto pass = [&](int64_t X0, int64_t XStep, int64_t Y0, int64_t YStep) -> int64_t {
        const int64_t cols = Width > X0 ? (Width - X0 + XStep - 1) / XStep : 0;
        const int64_t rows = Height > Y0 ? (Height - Y0 + YStep - 1) / YStep : 0;
        if (cols == 0 || rows == 0) return 0;  // a pass without pixels has no rows at all
        return rows * (1 + (cols * bits + 7) / 8);
    };
    if (Interlace == 0) return pass(0, 1, 0, 1);
    return pass(0, 8, 0, 8) + pass(4, 8, 0, 8) + pass(0, 4, 4, 8) + pass(2, 4, 0, 4) +
           pass(0, 2, 2, 4) + pass(1, 2, 0, 2) + pass(0, 1, 1, 2);
}

// The longest IDAT chunk the PNG library reads: longer ones fail as "chunk data is too large"
// (a warning the reader makes an error), before the first row for the first IDAT chunk. The
// feed's own chunk hides the first one's length, so the feed leaves such files alone. The
// library allows the larger of its chunk allocation limit (the reader sets it from
// MaxMetadataBytes) and the raw size with room for deflate's overhead.
int64_t IdatLengthLimit(uint32_t Width, uint32_t Height, int Depth, int Channels, int Interlace,
                        const TIELoadLimits& Limits) {
    const int64_t chunkMax =
        std::clamp<int64_t>(Limits.MaxMetadataBytes, 1 << 16, int64_t(1) << 30);
    int64_t rowFactor = int64_t(Width) * Channels * (Depth > 8 ? 2 : 1) + 1 + (Interlace ? 6 : 0);
    int64_t idatMax = int64_t(Height) * rowFactor;
    rowFactor = std::min<int64_t>(rowFactor, 32566);
    idatMax += 6 + 5 * (idatMax / rowFactor + 1);
    idatMax = std::min<int64_t>(idatMax, kMaxChunkLength);
    return std::max(chunkMax, idatMax);
}

uint32_t BigEndian32(const uint8_t* P) {
    return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3];
}

}  // namespace

bool TPngStoredFeed::Prepare(TIEStream& Stream, const TIELoadLimits& Limits, TPngFeedWay Way,
                             TIELoadScratch* Scratch) {
    fStart = Stream.Position();
    fScratch = Scratch;
    int64_t available = -1;
    try {
        available = Stream.Size() - fStart;
    } catch (const EIEStreamError&) {
    }
    bool ok = false;
    if (available > 0) {
        try {
            ok = Look(Stream, Limits, Way, available);
        } catch (const EIEStreamError&) {
            ok = false;  // the plain read meets the fault again where it lies
        }
    }
    if (!ok) {
        fRaw = nullptr;
        fOwnRaw.reset();
        fAhead.reset();
    }
    Stream.SetPosition(fStart);
    fPos = 0;
    fPastStored = false;
    return ok;
}

// The header chunk, the chunks up to the first IDAT, and then the way to inflate.
bool TPngStoredFeed::Look(TIEStream& Stream, const TIELoadLimits& Limits, TPngFeedWay Way,
                          int64_t Available) {
    TIEByteReader r(Stream, fStart);
    uint8_t signature[8];
    if (!r.Read(signature, 8) || std::memcmp(signature, kSignature, 8) != 0) return false;
    // The header chunk comes first.
    const uint32_t headerLength = r.U32BE(), headerType = r.U32BE();
    const uint32_t width = r.U32BE(), height = r.U32BE();
    const int depth = r.U8(), colourType = r.U8(), compression = r.U8(), filter = r.U8(),
              interlace = r.U8();
    if (!r.Ok() || headerLength != 13 || headerType != kIHDR || compression != 0 || filter != 0)
        return false;
    const auto raw = RawBytes(width, height, depth, colourType, interlace);
    if (!raw || int64_t(width) > Limits.MaxWidth || int64_t(height) > Limits.MaxHeight)
        return false;
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    fMaxIdatLength = IdatLengthLimit(width, height, depth, channels, interlace, Limits);
    if (!r.Skip(4)) return false;
    // The chunks before the first IDAT.
    for (;;) {
        const int64_t at = r.Position();
        const uint32_t length = r.U32BE(), type = r.U32BE();
        if (!r.Ok() || length > kMaxChunkLength) return false;
        if (type == kIDAT) {
            if (length > fMaxIdatLength) return false;
            fIdatBegin = at;
            break;
        }
        if (!r.Skip(int64_t(length) + 4)) return false;
    }
    fRawBytes = *raw;
    const int64_t blocks = (fRawBytes + kBlockData - 1) / kBlockData;
    fStoredBytes = 2 + blocks * kBlockHeader + fRawBytes + 4;
    if (fStoredBytes > kMaxChunkLength) return false;
    TIEByteWriter chunkHeader{std::span(fChunkHeader)};
    chunkHeader.U32BE(fStoredBytes);
    chunkHeader.Text("IDAT");

    const bool atOnce =
        Way == TPngFeedWay::AtOnce || (Way == TPngFeedWay::Either && fRawBytes <= kMaxRawBytes);
    if (atOnce) {
        r.Seek(fIdatBegin);
        return Gather(r, Limits, Available, width, height, *raw);
    }
    // Inflated ahead: rows in order only, through a ring of some rows.
    if (interlace != 0) return false;
    const int64_t rowBytes = fRawBytes / height;
    const int64_t ring = std::clamp<int64_t>(64 * rowBytes, int64_t(1) << 16, int64_t(8) << 20);
    const auto need = IELoadNeedBytes({width, height, 0, ring + (int64_t(16) << 20)});
    if (!need || *need > Limits.MaxImageBytes) return false;
    fAhead = std::make_unique<TPngInflateAhead>(Stream, fStart + fIdatBegin, fRawBytes,
                                                size_t(ring), fMaxIdatLength);
    return true;
}

// The IDAT chunks (consecutive, each with its checksum right), and the raw data inflated from
// them at once.
bool TPngStoredFeed::Gather(TIEByteReader& Reader, const TIELoadLimits& Limits, int64_t Available,
                            uint32_t Width, uint32_t Height, int64_t RawBytes) {
    TIEByteReader& r = Reader;
    // Held at once: the compressed data, the raw data and the picture (at most 32 bits a
    // pixel). Deflate makes raw data larger by a few bytes per block at worst; a stream larger
    // than a quarter more than the raw data goes the plain way.
    const int64_t maxCompressed = std::min(Available, RawBytes + RawBytes / 4 + 4096);
    const auto need = IELoadNeedBytes({Width, Height, 32, maxCompressed + RawBytes});
    if (!need || *need > Limits.MaxImageBytes) return false;
    std::unique_ptr<uint8_t[]> ownCompressed;
    uint8_t* const compressed =
        fScratch ? fScratch->Get(0, size_t(maxCompressed))
                 : (ownCompressed.reset(new uint8_t[size_t(maxCompressed)]), ownCompressed.get());
    int64_t compressedBytes = 0;
    for (;;) {
        uint8_t header[8];
        if (!r.Read(header, 8)) break;  // the file ends after the IDAT chunks
        const uint32_t length = BigEndian32(header), type = BigEndian32(header + 4);
        if (type != kIDAT) break;
        if (length > fMaxIdatLength || length > maxCompressed - compressedBytes) return false;
        uint8_t* data = compressed + compressedBytes;
        uint8_t crc[4];
        if (!r.Read(data, length) || !r.Read(crc, 4)) return false;
        const uint32_t sum = libdeflate_crc32(libdeflate_crc32(0, header + 4, 4), data, length);
        if (sum != BigEndian32(crc)) return false;
        compressedBytes += length;
        fIdatEnd = r.Position();
    }
    // zlib holds a stream to the window its header declares, libdeflate allows any distance
    // back to the start of the data: the two agree for the largest window (32 KiB), or when
    // the whole raw data fits in the window declared.
    if (compressedBytes < 6) return false;
    const int windowBits = (compressed[0] >> 4) + 8;
    if (windowBits > 15 || (windowBits < 15 && RawBytes > (int64_t(1) << windowBits))) return false;

    std::unique_ptr<libdeflate_decompressor, TLibdeflate> inflater(libdeflate_alloc_decompressor());
    if (!inflater) return false;
    uint8_t* const raw = fScratch ? fScratch->Get(1, size_t(RawBytes))
                                  : (fOwnRaw.reset(new uint8_t[size_t(RawBytes)]), fOwnRaw.get());
    size_t used = 0, produced = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress_ex(inflater.get(), compressed, size_t(compressedBytes), raw,
                                      size_t(RawBytes), &used, &produced);
    // Exactly the stream, exactly the picture: no data after the stream, none missing.
    if (result != LIBDEFLATE_SUCCESS || int64_t(used) != compressedBytes ||
        int64_t(produced) != RawBytes)
        return false;
    std::memcpy(fAdler, compressed + compressedBytes - 4, 4);
    fRaw = raw;
    return true;
}

void TPngStoredFeed::Stop() {
    if (fAhead) fAhead->Stop();
}

// Len raw bytes from Offset; false when the inflating thread will not give them.
bool TPngStoredFeed::CopyRaw(int64_t Offset, uint8_t* Data, size_t Len) {
    if (fRaw) {
        std::memcpy(Data, fRaw + Offset, Len);
        return true;
    }
    return fAhead->Copy(Offset, Data, Len);
}

// The header of stored block Block (the last one marked final); returns its data bytes.
int64_t TPngStoredFeed::BlockHeader(int64_t Block, uint8_t* Header) const {
    const int64_t size = std::min(kBlockData, fRawBytes - Block * kBlockData);
    const bool last = Block * kBlockData + size == fRawBytes;
    const uint16_t len = uint16_t(size), nlen = uint16_t(~len);
    Header[0] = last ? 1 : 0;
    Header[1] = uint8_t(len), Header[2] = uint8_t(len >> 8);
    Header[3] = uint8_t(nlen), Header[4] = uint8_t(nlen >> 8);
    return size;
}

// Len bytes of the stored zlib stream from Offset: a zlib header, the raw data in blocks of
// 65535 bytes (the last one marked final), and the checksum of the raw data. False when the
// feed gave up.
bool TPngStoredFeed::CopyStored(int64_t Offset, uint8_t* Data, size_t Len) {
    static constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window
    while (Len > 0) {
        size_t n = 1;
        if (Offset < 2) {
            *Data = kZlibHeader[Offset];
        } else if (Offset >= fStoredBytes - 4) {
            if (fAhead && !fAheadEnded) {
                int64_t idatEnd = 0;  // a stream position
                if (!fAhead->End(fAdler, idatEnd)) return false;
                fIdatEnd = idatEnd - fStart;
                fAheadEnded = true;
            }
            *Data = fAdler[Offset - (fStoredBytes - 4)];
        } else {
            const int64_t block = (Offset - 2) / kBlockBytes, within = (Offset - 2) % kBlockBytes;
            uint8_t header[kBlockHeader];
            const int64_t size = BlockHeader(block, header);
            if (within < kBlockHeader) {
                *Data = header[within];
            } else {
                n = std::min(Len, size_t(size - (within - kBlockHeader)));
                if (!CopyRaw(block * kBlockData + (within - kBlockHeader), Data, n)) return false;
            }
        }
        Data += n;
        Offset += int64_t(n);
        Len -= n;
    }
    return true;
}

size_t TPngStoredFeed::Read(TIEStream& Stream, uint8_t* Data, size_t Len) {
    const int64_t storedEnd = fIdatBegin + 8 + fStoredBytes + 4;
    size_t done = 0;
    while (done < Len) {
        const size_t want = Len - done;
        if (fPos < fIdatBegin) {  // the chunks before the picture data, as they are
            const size_t k = size_t(std::min<int64_t>(int64_t(want), fIdatBegin - fPos));
            const size_t n = Stream.Read(Data + done, k);
            done += n;
            fPos += int64_t(n);
            if (n < k) break;
        } else if (fPos < storedEnd) {  // the stored chunk: header, data, checksum
            const int64_t in = fPos - fIdatBegin;
            size_t n = 0;
            if (in < 8) {
                n = size_t(std::min<int64_t>(int64_t(want), 8 - in));
                std::memcpy(Data + done, fChunkHeader + in, n);
            } else if (in < 8 + fStoredBytes) {
                // The thread starts once the library has read the chunks before: from then
                // on the stream is the thread's until the stored chunk has been read.
                if (fAhead && !fAheadStarted) {
                    fAheadStarted = true;
                    fGaveUp = !fAhead->Start();
                }
                n = size_t(std::min<int64_t>(int64_t(want), 8 + fStoredBytes - in));
                if (fGaveUp || !CopyStored(in - 8, Data + done, n)) {
                    fGaveUp = true;
                    break;
                }
            } else {  // its checksum, which the reader does not check (see there)
                n = size_t(std::min<int64_t>(int64_t(want), storedEnd - fPos));
                std::memset(Data + done, 0, n);
            }
            done += n;
            fPos += int64_t(n);
        } else {  // the chunks after the picture data, as they are
            if (!fPastStored) {
                Stream.SetPosition(fStart + fIdatEnd);
                fPastStored = true;
            }
            const size_t n = Stream.Read(Data + done, want);
            done += n;
            fPos += int64_t(n);
            break;
        }
    }
    return done;
}

}  // namespace tessaly
