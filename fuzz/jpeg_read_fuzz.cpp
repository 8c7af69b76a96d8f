// Fuzz target for the JPEG reader; a picture that loads is written again, so that hostile
// segments travel through the writer too. The last input byte picks the options.
#include <cstdint>
#include <span>

#include "codecs/jpeg/jpeg_codec.h"
#include "image/global_settings.h"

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
    params.JPEG_Scale = TIOJPEGScale((opt >> 1) % 5);
    params.Width = params.Height = 64;
    params.JPEG_DCTMethod = TIOJPEGDctMethod((opt >> 4) % 3);
    IEGlobalSettings().EnableCMS = opt & 0x40;
    TJpegReadOptions options;
    options.NativePixelFormat = params.NativePixelFormat;
    options.HeaderOnly = (opt & 0xC0) == 0xC0;
    if (IEReadJpeg(in, bitmap, params, progress, options) && !bitmap.IsEmpty() &&
        int64_t(bitmap.Width()) * bitmap.Height() <= 256 * 256) {
        TIEMemoryStream out;
        bool outAborting = false;
        TProgressRec outProgress(outAborting);
        IEWriteJpeg(out, bitmap, params, outProgress);
    }
    return 0;
}
