// Fuzz target: the BMP reader, then the writer on what it decoded. The last input byte picks
// the options: native pixel format, transparency, header only, bare bitmap, and the depth,
// header version and compression of the rewrite.
#include <cstddef>
#include <cstdint>

#include "codecs/bmp/bmp_codec.h"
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
    std::unique_ptr<TIEMask> mask;
    const bool ok = ReadBMP(in, bitmap, 0, params, progress, opt & 4, opt & 8, &mask, !(opt & 2));
    if (!ok || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > kFuzzMaxWritePixels)
        return 0;
    if (mask) bitmap.GetAlphaChannel()->CopyFromTIEMask(mask.get());
    static const int kDepths[][2] = {{1, 1}, {4, 1}, {8, 1}, {8, 3}};
    params.BitsPerSample = kDepths[(opt >> 4) & 3][0];
    params.SamplesPerPixel = kDepths[(opt >> 4) & 3][1];
    params.BMP_Version = (opt & 0x40) ? ioBMP_BMOS2V1 : ioBMP_BM3;
    params.BMP_Compression = (opt & 0x80) ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
    TIEMemoryStream out;
    aborting = false;
    WriteBMP(out, bitmap, params, progress, opt & 2);
    return 0;
}
