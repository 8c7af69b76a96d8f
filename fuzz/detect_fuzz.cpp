// Content detection must answer for any bytes without crashing, reading out of bounds or
// moving the stream. The last byte picks where in the data detection starts.
#include <cstdlib>

#include "codecs/codec_table.h"
#include "io/registry.h"
#include "io/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const bool Registered = (tessaly::RegisterCodecs(), true);
    (void)Registered;
    tessaly::TIEMemoryStream S{std::span<const uint8_t>(Data, Size)};
    const int64_t Start = Size > 0 ? Data[Size - 1] % 4 : 0;
    S.SetPosition(std::min<int64_t>(Start, int64_t(Size)));
    const int64_t Before = S.Position();
    tessaly::IEFindStreamFormat(S);
    if (S.Position() != Before) std::abort();
    return 0;
}
