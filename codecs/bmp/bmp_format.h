// Layout of Windows device-independent bitmap files: the 14-byte file header and the info
// headers of every version, read from bytes and written through the byte writer.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "io/byte_writer.h"

namespace tessaly::bmp {

inline constexpr uint16_t kSignature = 0x4D42;  // "BM"
inline constexpr int kFileHeaderSize = 14;
inline constexpr int kCoreHeaderSize = 12;  // OS/2 1.x
inline constexpr int kInfoHeaderSize = 40;
inline constexpr int kOS2V2HeaderSize = 64;
inline constexpr int kV4HeaderSize = 108;
inline constexpr int kV5HeaderSize = 124;

// Values of the compression field.
inline constexpr uint32_t kCompressNone = 0;
inline constexpr uint32_t kCompressRLE8 = 1;
inline constexpr uint32_t kCompressRLE4 = 2;
inline constexpr uint32_t kCompressBitFields = 3;

// Dots per inch to the pixels per metre of the resolution fields, rounded to the nearest and
// held to the signed 32-bit range of the field (a huge DPI value must not overflow).
inline int32_t PelsPerMeterFromDpi(int Dpi) {
    const double Ppm = std::nearbyint(double(Dpi) / 2.54 * 100.0);
    return int32_t(std::clamp(Ppm, -2147483648.0, 2147483647.0));
}

inline uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The file header, as stored at the start of a file.
struct TBitmapFileHeader {
    uint16_t Signature = 0;
    uint32_t FileSize = 0;
    uint32_t PixelOffset = 0;

    void Decode(const uint8_t (&b)[kFileHeaderSize]) {
        Signature = GetLE16(b);
        FileSize = GetLE32(b + 2);
        PixelOffset = GetLE32(b + 10);
    }
    void Encode(TIEByteWriter& W) const {
        W.U16LE(Signature);
        W.U32LE(FileSize);
        W.U32LE(0);
        W.U32LE(PixelOffset);
    }
};

// The info header in the shape every version is read into: the core header's 16-bit fields
// widened, the 40-byte fields, and the masks of the bit-field variants.
struct TBitmapInfoHeader {
    uint32_t HeaderSize = 0;
    int32_t Width = 0;
    int32_t Height = 0;  // negative: rows stored top-down
    uint16_t Planes = 1;
    uint16_t BitCount = 0;
    uint32_t Compression = kCompressNone;
    uint32_t ImageSize = 0;
    int32_t XPelsPerMeter = 0;
    int32_t YPelsPerMeter = 0;
    uint32_t ClrUsed = 0;
    uint32_t ClrImportant = 0;
    uint32_t RedMask = 0, GreenMask = 0, BlueMask = 0, AlphaMask = 0;

    // Reads the 12-byte core header.
    void DecodeCore(const uint8_t* b) {
        HeaderSize = GetLE32(b);
        Width = GetLE16(b + 4);
        Height = GetLE16(b + 6);
        Planes = GetLE16(b + 8);
        BitCount = GetLE16(b + 10);
        Compression = kCompressNone;
    }
    // Reads the fields of a 40-byte or larger header from a buffer of at least 40 bytes;
    // the masks are taken from offset 40 when Len reaches them.
    void DecodeInfo(const uint8_t* b, size_t Len) {
        HeaderSize = GetLE32(b);
        Width = int32_t(GetLE32(b + 4));
        Height = int32_t(GetLE32(b + 8));
        Planes = GetLE16(b + 12);
        BitCount = GetLE16(b + 14);
        Compression = GetLE32(b + 16);
        ImageSize = GetLE32(b + 20);
        XPelsPerMeter = int32_t(GetLE32(b + 24));
        YPelsPerMeter = int32_t(GetLE32(b + 28));
        ClrUsed = GetLE32(b + 32);
        ClrImportant = GetLE32(b + 36);
        if (Len >= 52) {
            RedMask = GetLE32(b + 40);
            GreenMask = GetLE32(b + 44);
            BlueMask = GetLE32(b + 48);
        }
        if (Len >= 56) AlphaMask = GetLE32(b + 52);
    }
    // Writes the 12-byte core header; its width and height must fit 16 bits.
    void EncodeCore(TIEByteWriter& W) const {
        W.U32LE(kCoreHeaderSize);
        W.U16LE(Width);
        W.U16LE(Height);
        W.U16LE(Planes);
        W.U16LE(BitCount);
    }
    // Writes the 40 bytes of the info header; a 64-byte header is these plus 24 zero bytes.
    void EncodeInfo(TIEByteWriter& W) const {
        W.U32LE(HeaderSize);
        W.I32LE(Width);
        W.I32LE(Height);
        W.U16LE(Planes);
        W.U16LE(BitCount);
        W.U32LE(Compression);
        W.U32LE(ImageSize);
        W.I32LE(XPelsPerMeter);
        W.I32LE(YPelsPerMeter);
        W.U32LE(ClrUsed);
        W.U32LE(ClrImportant);
    }
};

// Bytes of one uncompressed row: padded to a multiple of 4.
inline int64_t RowBytes(int64_t Width, int Bits) { return ((Width * Bits + 31) / 32) * 4; }

}  // namespace tessaly::bmp
