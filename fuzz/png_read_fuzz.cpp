// Fuzz target for the PNG reader; a picture that loads is written again with the depth the
// file had, so that odd palettes and alpha travel through the writer too. The last input
// byte picks the options.
#include <cstdint>
#include <span>

#include "codecs/png/png_codec.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const uint8_t opt = Size ? Data[Size - 1] : 0;
    TIEMemoryStream in{std::span<const uint8_t>(Data, Size ? Size - 1 : 0)};
    TIEBitmap bitmap;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    progress.Limits.MaxPixels = 1 << 22;
    progress.Limits.MaxMetadataBytes = 1 << 20;
    params.NativePixelFormat = opt & 1;
    if (IEReadPNG(in, bitmap, params, progress, (opt & 6) == 6) && !bitmap.IsEmpty() &&
        int64_t(bitmap.Width()) * bitmap.Height() <= 256 * 256) {
        TIEMemoryStream out;
        bool outAborting = false;
        TProgressRec outProgress(outAborting);
        params.PNG_Interlaced = opt & 8;
        IEWritePNG(out, bitmap, params, outProgress);
    }
    return 0;
}
