// The HD Photo container: a little-endian TIFF-like directory (signature "II", 0xBC, version)
// whose tags place the JPEG XR image data. Parsed here, through the bounded cursor, before
// the codec library sees a byte: the library trusts the container and asserts on some of
// its values.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "io/byte_reader.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tessaly {

// Container tags.
enum : uint16_t {
    kHDPTagPixelFormat = 0xBC01,
    kHDPTagTransformation = 0xBC02,
    kHDPTagImageWidth = 0xBC80,
    kHDPTagImageHeight = 0xBC81,
    kHDPTagWidthResolution = 0xBC82,
    kHDPTagHeightResolution = 0xBC83,
    kHDPTagImageOffset = 0xBCC0,
    kHDPTagImageByteCount = 0xBCC1,
    kHDPTagAlphaOffset = 0xBCC2,
    kHDPTagAlphaByteCount = 0xBCC3,
};

// One frame (directory) of a container, checked.
struct THDPFrame {
    int64_t DirectoryOffset = 0;
    std::array<uint8_t, 16> PixelFormat{};    // the pixel format GUID as stored
    int64_t Width = 0, Height = 0;            // from the container
    int64_t CodedWidth = 0, CodedHeight = 0;  // from the image header of the data
    int64_t ImageOffset = 0, ImageBytes = 0;
    int64_t AlphaOffset = -1, AlphaBytes = 0;  // -1: no separate alpha plane
    int Orientation = 0;                       // 0 to 7
    float DpiX = 0, DpiY = 0;                  // 0 when absent
};

// Reads the container at the stream's position (the window from there to the end): counts
// the frames (at most Limits.MaxFrames) and checks frame Index: the signature, the directory
// inside the file, the five required tags, a pixel format the library knows (KnownFormat
// decides; null accepts any), the orientation 0 to 7, both sizes within the load limits
// (container and image header), and the image and alpha data inside the file. Fails
// through IEFail with the reason. Leaves the stream position where it found it.
// With TagsOnly the check ends once the signature, the directory chain and the presence of
// the five required tags in frame Index are established (the content test).
bool ReadHDPContainer(TIEStream& Stream, int Index, THDPFrame& Frame, int& FrameCount,
                      TProgressRec& Progress,
                      bool (*KnownFormat)(const std::array<uint8_t, 16>&) = nullptr,
                      bool TagsOnly = false);

}  // namespace tessaly
