/*
 * PCX and DCX content tests that run the codec's own header and page-table parsers inside
 * IEProbeStream, so a stream is accepted on the same parse the reader uses.
 */
#include "codecs/pcx/pcx_detect.h"

#include "codecs/pcx/pcx_codec.h"
#include "io/byte_reader.h"

namespace tessaly {

bool IsPCX(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        TPCXHeader h;
        return ReadPCXHeader(R, h) && h.Manufacturer == kPCXManufacturer && h.Version <= 5;
    });
}

bool IsDCX(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) { return !ReadDCXPages(R).empty(); });
}

}  // namespace tessaly
