#include "codecs/heif/heif_detect.h"

#include <cstdint>
#include <vector>

#include "codecs/heif/heif_format.h"
#include "io/byte_reader.h"

namespace tessaly {

namespace {

// The kind the stream's first bytes (its ftyp box, as much of it as there is) say.
THeifKind KindOf(TIEStream& Stream) {
    THeifKind Kind = THeifKind::None;
    IEProbeStream(Stream, [&Kind](TIEByteReader& R) {
        // Real ftyp boxes hold a handful of brands; 256 bytes is some 60 of them.
        std::vector<uint8_t> Head(size_t(std::min<int64_t>(R.Size(), 256)));
        if (Head.size() < 12 || !R.Read(Head.data(), int64_t(Head.size()))) return false;
        Kind = HeifKindOf(Head);
        return true;
    });
    return Kind;
}

}  // namespace

bool IsHEIF(TIEStream& Stream) { return KindOf(Stream) == THeifKind::HEIC; }

bool IsAVIF(TIEStream& Stream) { return KindOf(Stream) == THeifKind::AVIF; }

}  // namespace tessaly
