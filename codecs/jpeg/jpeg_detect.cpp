/*
 * Content test for JPEG: after ruling out a camera raw header, it scans up to the first 152 bytes
 * for FF D8 FF, so a marker starting at offsets 0 to 149 matches.
 */
#include "codecs/jpeg/jpeg_detect.h"

#include <algorithm>

#include "codecs/tiff/tiff_detect.h"

namespace tessaly {

bool IsJPEG(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        if (IsCameraRawHeader(R)) return false;
        uint8_t Head[152];
        const int64_t Length = std::min<int64_t>(R.Size(), sizeof Head);
        if (!R.Seek(0) || !R.Read(Head, Length)) return false;
        for (int64_t i = 0; i + 3 <= Length; ++i)
            if (Head[i] == 0xFF && Head[i + 1] == 0xD8 && Head[i + 2] == 0xFF) return true;
        return false;
    });
}

}  // namespace tessaly
