/*
 * Recognises DICOM files by the marker after the preamble.
 */
#include "codecs/dicom/dicom_detect.h"

#include "io/byte_reader.h"

namespace tessaly {

bool IsDICOM(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        // When Skip fails, && leaves the marker unread.
        return R.Skip(128) && R.U32BE() == 0x4449434Du && R.Ok();  // "DICM"
    });
}

}  // namespace tessaly
