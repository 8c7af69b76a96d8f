/*
 * Shared JPEG XL helpers: they derive the read layout from libjxl's basic info, cap libjxl's
 * threads, recognise plain sRGB encodings, and convert between Exif box contents and bare TIFF
 * data.
 */
#include "codecs/jxl/jxl_format.h"

#include <algorithm>
#include <cstring>

#include "image/global_settings.h"

namespace tessaly {

TJxlLayout ChooseReadLayout(const JxlBasicInfo& Info, bool NativePixelFormat) {
    TJxlLayout L;
    L.Grey = Info.num_color_channels == 1;
    L.Alpha = Info.alpha_bits > 0;
    // Alpha forces 8 bits: a 16-bit RGBA file reads as 8-bit RGB plus an alpha channel.
    L.Bits16 = NativePixelFormat && !L.Alpha && Info.bits_per_sample > 8;
    return L;
}

int JxlThreads() {
    // Raised to at least 1, so a zero or negative thread limit still gives one thread.
    return std::max(1, std::min(IEPhysicalCoreCount(), IEGlobalSettings().ImageProcMaxThreads));
}

bool IsPlainSRGB(const JxlColorEncoding& E) {
    const bool Space = E.color_space == JXL_COLOR_SPACE_GRAY ||
                       (E.color_space == JXL_COLOR_SPACE_RGB && E.primaries == JXL_PRIMARIES_SRGB);
    return Space && E.white_point == JXL_WHITE_POINT_D65 &&
           E.transfer_function == JXL_TRANSFER_FUNCTION_SRGB &&
           (E.rendering_intent == JXL_RENDERING_INTENT_RELATIVE ||
            E.rendering_intent == JXL_RENDERING_INTENT_PERCEPTUAL);
}

std::span<const uint8_t> ExifFromBox(std::span<const uint8_t> Box) {
    if (Box.size() < 4) return {};
    const uint32_t Offset =
        uint32_t(Box[0]) << 24 | uint32_t(Box[1]) << 16 | uint32_t(Box[2]) << 8 | Box[3];
    // Comparing with size - 4 keeps 4 + Offset within the box: a 10-byte box allows offsets 0 to
    // 6, and 6 gives an empty span.
    if (Offset > Box.size() - 4) return {};
    return Box.subspan(4 + Offset);
}

std::vector<uint8_t> ExifToBox(std::span<const uint8_t> Tiff) {
    // Offset 0: the TIFF header follows at once.
    std::vector<uint8_t> Box(4 + Tiff.size(), 0);
    if (!Tiff.empty()) std::memcpy(Box.data() + 4, Tiff.data(), Tiff.size());
    return Box;
}

}  // namespace tessaly
