/*
 * Wraps zlib's deflate for TIFF strips. It offers a mapping from the ZIP option to a zlib level,
 * an encoder that streams data into one zlib stream appended to a caller's vector, and a one-shot
 * helper built on it. Add may be called any number of times, then Finish once; both run through
 * Run. After a failure, or after Finish, every further call returns false. The destructor ends the
 * zlib stream if it was started.
 */
#include "codecs/tiff/tiff_deflate_encode.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace tessaly {

int TIFFDeflateLevel(int ZIPCompression) {
    switch (ZIPCompression) {
        case 0:
            return Z_BEST_SPEED;
        case 2:
            return Z_BEST_COMPRESSION;
        default:
            return 6;  // zlib's own default level, named so that it is the same everywhere
    }
}

struct TTIFFDeflateEncoder::TState {
    z_stream Z{};
};

TTIFFDeflateEncoder::TTIFFDeflateEncoder(int ZIPCompression, std::vector<uint8_t>& Out)
    : fState(std::make_unique<TState>()), fOut(Out) {
    // fStarted records whether deflateEnd is owed. fOk starts from it, so Add and Finish refuse a
    // stream that never initialised.
    fStarted = deflateInit(&fState->Z, TIFFDeflateLevel(ZIPCompression)) == Z_OK;
    fOk = fStarted;
}

TTIFFDeflateEncoder::~TTIFFDeflateEncoder() {
    if (fStarted) deflateEnd(&fState->Z);
}

bool TTIFFDeflateEncoder::Run(std::span<const uint8_t> Data, bool Last) {
    // Out grows 64 KiB per deflate call and is trimmed back to what zlib actually wrote.
    constexpr size_t kChunk = 64 * 1024;
    z_stream& Z = fState->Z;
    size_t Pos = 0;
    for (;;) {
        const size_t InChunk = std::min<size_t>(Data.size() - Pos, UINT_MAX);
        // Only the last slice of a Finish call gets Z_FINISH; earlier slices of a span longer than
        // UINT_MAX use Z_NO_FLUSH.
        const bool AllIn = Pos + InChunk == Data.size();
        Z.next_in = const_cast<Bytef*>(Data.data() + Pos);
        Z.avail_in = uInt(InChunk);
        int Rc;
        // Repeats while zlib filled the whole 64 KiB, since more output may be pending, and when
        // finishing, until Z_STREAM_END.
        do {
            const size_t Old = fOut.size();
            fOut.resize(Old + kChunk);
            Z.next_out = fOut.data() + Old;
            Z.avail_out = uInt(kChunk);
            Rc = deflate(&Z, Last && AllIn ? Z_FINISH : Z_NO_FLUSH);
            fOut.resize(Old + kChunk - Z.avail_out);
            if (Rc == Z_STREAM_ERROR) return false;
            // No progress although there was room: only possible when finishing went wrong.
            if (Rc == Z_BUF_ERROR && Z.avail_out != 0 && Last) return false;
        } while (Z.avail_out == 0 || (Last && AllIn && Rc != Z_STREAM_END));
        Pos += InChunk - Z.avail_in;
        if (AllIn && Z.avail_in == 0) return true;
    }
}

bool TTIFFDeflateEncoder::Add(std::span<const uint8_t> Data) {
    if (!fOk || fFinished) return false;
    if (!Run(Data, false)) fOk = false;
    return fOk;
}

bool TTIFFDeflateEncoder::Finish() {
    if (!fOk || fFinished) return false;
    fFinished = true;
    // The empty span gives InChunk 0 and AllIn true, so a single Z_FINISH loop drains everything
    // zlib still holds.
    if (!Run({}, true)) fOk = false;
    return fOk;
}

bool TIFFDeflate(std::span<const uint8_t> Data, int ZIPCompression, std::vector<uint8_t>& Out) {
    TTIFFDeflateEncoder Encoder(ZIPCompression, Out);
    // When Add fails, Finish is not called; the encoder's destructor still releases the zlib
    // stream.
    return Encoder.Add(Data) && Encoder.Finish();
}

}  // namespace tessaly
