// What the JPEG XL reader and writer share: the pixel layouts exchanged with libjxl, the
// number of threads it gets, and the colour and box facts of the format.
#pragma once

#include <jxl/codestream_header.h>
#include <jxl/color_encoding.h>
#include <jxl/types.h>

#include <cstdint>
#include <span>
#include <vector>

namespace tessaly {

// Pixels as libjxl hands them over: grey or RGB, with or without alpha, 8 or 16 bits a sample
// (16 only without alpha, as ie16g and ie48RGB hold no alpha).
struct TJxlLayout {
    bool Grey = false;
    bool Alpha = false;
    bool Bits16 = false;

    int Channels() const { return (Grey ? 1 : 3) + (Alpha ? 1 : 0); }
    JxlPixelFormat PixelFormat() const {
        return {uint32_t(Channels()), Bits16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_LITTLE_ENDIAN,
                0};
    }
};

// The layout a file's pictures are read in: 16 bits only when asked for (NativePixelFormat),
// the file has more than 8 and no alpha.
TJxlLayout ChooseReadLayout(const JxlBasicInfo& Info, bool NativePixelFormat);

// Worker threads libjxl gets for one picture: the physical cores, at most the picture
// processing's thread limit.
int JxlThreads();

// Whether an encoded colour description is plain sRGB (or sRGB grey): D65, sRGB primaries
// and transfer curve, relative intent or perceptual.
bool IsPlainSRGB(const JxlColorEncoding& Encoding);

// The Exif box holds a 4-byte big-endian offset to the TIFF header, then the block.
// The TIFF structure of a box's contents (empty when the offset points outside it).
std::span<const uint8_t> ExifFromBox(std::span<const uint8_t> Box);
// A box's contents for a TIFF structure.
std::vector<uint8_t> ExifToBox(std::span<const uint8_t> Tiff);

}  // namespace tessaly
