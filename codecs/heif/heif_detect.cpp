#include "codecs/heif/heif_detect.h"

#include <string_view>

#include "io/byte_reader.h"

namespace tessaly {

bool IsHEIF(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) {
        char Head[12];
        if (!R.Read(Head, 12) || std::string_view(Head + 4, 4) != "ftyp") return false;
        const std::string_view Brand(Head + 8, 4);
        for (std::string_view Known :
             {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1", "avci"})
            if (Brand == Known) return true;
        return false;
    });
}

}  // namespace tessaly
