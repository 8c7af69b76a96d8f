/*
 * Two content probes that run through IEProbeStream. IsWMF takes either the placeable key or a
 * plain header's type, size and version. IsEMF checks the first record's type and the signature at
 * byte 40.
 */
#include "codecs/metafile/metafile_detect.h"

#include "io/byte_reader.h"

namespace tessaly {

bool IsWMF(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        // 18 bytes is the plain header of 9 words, so a shorter stream fails before either test.
        if (!R.Need(18)) return false;
        if (R.U32LE() == 0x9AC6CDD7u) return true;  // placeable metafile
        // The key read took 4 bytes; the plain header is read again from the start.
        R.Seek(0);
        const uint16_t Type = R.U16LE(), HeaderWords = R.U16LE(), Version = R.U16LE();
        return R.Ok() && (Type == 1 || Type == 2) && HeaderWords == 9 &&
               (Version == 0x0100 || Version == 0x0300);
    });
}

bool IsEMF(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        const uint32_t RecordType = R.U32LE();
        // The 4 bytes of the record type plus 36 skipped put the signature at offset 40. It is
        // read big-endian so the constant matches the bytes in file order.
        R.Skip(36);
        const uint32_t Signature = R.U32BE();
        return R.Ok() && RecordType == 1 && Signature == 0x20454D46u;  // " EMF"
    });
}

}  // namespace tessaly
