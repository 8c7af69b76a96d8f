#include "codecs/png/png_inflate_ahead.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

namespace tessaly {

namespace {

constexpr uint32_t kIDAT = 0x49444154;
// A chunk is checked whole before it is inflated; larger chunks go the plain way (writers
// use 8 KiB to 1 MiB).
constexpr int64_t kMaxChunkBytes = 16 << 20;

uint32_t BigEndian32(const uint8_t* P) {
    return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3];
}

struct TInflateEnd {
    void operator()(z_stream* Z) const { inflateEnd(Z); }
};

}  // namespace

TPngInflateAhead::TPngInflateAhead(TIEStream& Stream, int64_t IdatBegin, int64_t RawBytes,
                                   size_t RingBytes, int64_t MaxChunkBytes)
    : fStream(Stream),
      fIdatBegin(IdatBegin),
      fRawBytes(RawBytes),
      fMaxChunkBytes(std::min<int64_t>(MaxChunkBytes, kMaxChunkBytes)),
      fRingBytes(RingBytes) {}

TPngInflateAhead::~TPngInflateAhead() { Stop(); }

bool TPngInflateAhead::Start() {
    try {
        fRing.reset(new uint8_t[fRingBytes]);
        fThread = std::thread([this] { Run(); });
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void TPngInflateAhead::Stop() {
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
    }
    fChanged.notify_all();
    if (fThread.joinable()) fThread.join();
}

void TPngInflateAhead::Run() {
    bool good = false;
    try {
        good = Inflate();
    } catch (...) {
        good = false;  // a stream fault: the plain read meets it where it lies
    }
    {
        std::lock_guard lock(fMutex);
        fFinished = true;
        fGood = good;
    }
    fChanged.notify_all();
}

bool TPngInflateAhead::WaitForRoom(uint8_t*& Out, size_t& Room) {
    std::unique_lock lock(fMutex);
    fRoomWanted = true;
    fChanged.wait(lock, [&] { return fStopping || HasRoom(); });
    fRoomWanted = false;
    if (fStopping) return false;
    const size_t at = size_t(fProduced % int64_t(fRingBytes));
    Room = std::min(size_t(int64_t(fRingBytes) - (fProduced - fConsumed)), fRingBytes - at);
    Out = fRing.get() + at;
    return true;
}

void TPngInflateAhead::Produced(size_t Count) {
    if (Count == 0) return;
    bool wake;
    {
        std::lock_guard lock(fMutex);
        fProduced += int64_t(Count);
        wake = fWanted > 0 && fProduced >= fWanted;
    }
    if (wake) fChanged.notify_all();
}

// The IDAT chunks in turn, each checked and then inflated into the ring, up to the first
// other chunk; true when the stream ended in the last IDAT chunk with exactly the raw size.
bool TPngInflateAhead::Inflate() {
    z_stream zs{};
    // Window bits 0: the window the stream's header declares, as the library inflates.
    if (inflateInit2(&zs, 0) != Z_OK) return false;
    std::unique_ptr<z_stream, TInflateEnd> end(&zs);
    std::vector<uint8_t> chunk;
    int64_t at = fIdatBegin, produced = 0;
    bool ended = false;
    fStream.SetPosition(at);
    for (;;) {
        uint8_t header[8];
        if (fStream.Read(header, 8) != 8) {  // the file ends after the IDAT chunks
            fIdatEnd = at;
            return ended;
        }
        const uint32_t length = BigEndian32(header), type = BigEndian32(header + 4);
        if (type != kIDAT) {
            fIdatEnd = at;
            return ended;
        }
        if (length > fMaxChunkBytes) return false;
        chunk.resize(size_t(length) + 4);
        if (fStream.Read(chunk.data(), chunk.size()) != chunk.size()) return false;
        const uint32_t sum =
            libdeflate_crc32(libdeflate_crc32(0, header + 4, 4), chunk.data(), length);
        if (sum != BigEndian32(chunk.data() + length)) return false;
        at += 12 + int64_t(length);
        if (ended) {
            if (length > 0) return false;  // data after the end of the stream
            continue;
        }
        zs.next_in = chunk.data();
        zs.avail_in = length;
        while (zs.avail_in > 0) {
            uint8_t* out = nullptr;
            size_t room = 0;
            if (!WaitForRoom(out, room)) return false;
            zs.next_out = out;
            zs.avail_out = uInt(std::min<size_t>(room, 1u << 30));
            const uInt before = zs.avail_out, inBefore = zs.avail_in;
            const int ret = inflate(&zs, Z_NO_FLUSH);
            const size_t made = before - zs.avail_out;
            if (made == 0 && zs.avail_in == inBefore && ret != Z_STREAM_END) return false;
            produced += int64_t(made);
            if (produced > fRawBytes) return false;  // more raw data than the picture has
            Produced(made);
            if (ret == Z_STREAM_END) {
                if (zs.avail_in > 0 || produced != fRawBytes) return false;
                ended = true;
                fAdler = uint32_t(zs.adler);
                break;
            }
            if (ret != Z_OK && ret != Z_BUF_ERROR) return false;
        }
    }
}

bool TPngInflateAhead::Copy(int64_t Offset, uint8_t* Data, size_t Len) {
    while (Len > 0) {
        int64_t available = 0;
        {
            std::unique_lock lock(fMutex);
            if (fProduced < Offset + int64_t(Len) && !fFinished) {
                // Short of the bytes asked for: sleeps until an eighth of the ring (or the
                // rest of the data) is there, not just the next few kilobytes, as a wake-up
                // costs the inflating thread more than inflating that much. At most half the
                // ring, which the inflating thread fills without waiting for room, as
                // everything before Offset has been taken.
                const int64_t ring = int64_t(fRingBytes);
                fWanted =
                    std::min(fRawBytes, Offset + std::clamp(int64_t(Len), ring / 8, ring / 2));
                fChanged.wait(lock, [&] { return fProduced >= fWanted || fFinished; });
                fWanted = 0;
            }
            available = fProduced - Offset;
            if (available <= 0) return false;  // finished without these bytes
        }
        // Bytes before fProduced and at or after fConsumed stay put until released below.
        size_t n = size_t(std::min<int64_t>(available, int64_t(Len)));
        const size_t at = size_t(Offset % int64_t(fRingBytes));
        n = std::min(n, fRingBytes - at);
        std::memcpy(Data, fRing.get() + at, n);
        Data += n;
        Len -= n;
        Offset += int64_t(n);
        bool wake;
        {
            std::lock_guard lock(fMutex);
            fConsumed = Offset;
            wake = fRoomWanted && HasRoom();
        }
        if (wake) fChanged.notify_all();
    }
    return true;
}

bool TPngInflateAhead::End(uint8_t* Adler, int64_t& IdatEnd) {
    {
        std::unique_lock lock(fMutex);
        fChanged.wait(lock, [&] { return fFinished; });
    }
    if (fThread.joinable()) fThread.join();
    if (!fGood) return false;
    for (int k = 0; k < 4; ++k) Adler[k] = uint8_t(fAdler >> (24 - 8 * k));
    IdatEnd = fIdatEnd;
    return true;
}

}  // namespace tessaly
