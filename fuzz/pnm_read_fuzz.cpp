// Fuzz target: the portable pixmap reader, then the writer on what it decoded. The last input
// byte picks the options: native pixel format, header only, and the variant of the rewrite.
#include <cstddef>
#include <cstdint>

#include "codecs/pnm/pnm_codec.h"
#include "fuzz_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace tessaly;
    const uint8_t opt = Size ? Data[Size - 1] : 0;
    TIEMemoryStream in{std::span<const uint8_t>(Data, Size)};
    TIEBitmap bitmap;
    TIOParams params;
    params.NativePixelFormat = opt & 1;
    bool aborting = false;
    TProgressRec progress(aborting);
    IELowerFuzzLimits(progress);
    const bool ok = ReadPXM(in, bitmap, params, progress, opt & 2);
    if (!ok || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > kFuzzMaxWritePixels)
        return 0;
    static const int kVariants[][2] = {{1, 1}, {8, 1}, {8, 3}, {16, 3}};
    params.BitsPerSample = kVariants[(opt >> 4) & 3][0];
    params.SamplesPerPixel = kVariants[(opt >> 4) & 3][1];
    TIEMemoryStream out;
    aborting = false;
    WritePXM(out, bitmap, params, progress);
    return 0;
}
