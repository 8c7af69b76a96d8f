// Deflate coding of TIFF strip data (compression 32946, read also as 8): one zlib stream
// (zlib header, 32 KiB window) per strip. Works on plain byte spans and appends to a byte
// vector, independent of any stream or file structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tessaly {

// The zlib level of a TIFF_ZIPCompression value: 0 fastest (1), 1 default (6), 2 best (9);
// other values take the default.
int TIFFDeflateLevel(int ZIPCompression);

// Feeds rows into one zlib stream and appends the compressed bytes to Out as zlib gives them;
// the caller may take the bytes out of Out (and clear it) between calls. Finish ends the
// stream; it must be called once, after the last row. Add and Finish return false when zlib
// fails (then the stream is unusable and nothing more is appended).
class TTIFFDeflateEncoder {
  public:
    TTIFFDeflateEncoder(int ZIPCompression, std::vector<uint8_t>& Out);
    ~TTIFFDeflateEncoder();
    TTIFFDeflateEncoder(const TTIFFDeflateEncoder&) = delete;
    TTIFFDeflateEncoder& operator=(const TTIFFDeflateEncoder&) = delete;

    bool Add(std::span<const uint8_t> Data);
    bool Finish();
    bool Ok() const { return fOk; }

  private:
    bool Run(std::span<const uint8_t> Data, bool Last);

    struct TState;
    std::unique_ptr<TState> fState;
    std::vector<uint8_t>& fOut;
    bool fStarted = false;
    bool fOk = false;
    bool fFinished = false;
};

// Compresses Data as one complete zlib stream appended to Out; false when zlib fails.
bool TIFFDeflate(std::span<const uint8_t> Data, int ZIPCompression, std::vector<uint8_t>& Out);

}  // namespace tessaly
