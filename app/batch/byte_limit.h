// The byte limit of the batch's outputs: each picture saved at the highest quality whose file
// is no larger than the limit. The quality is found by bisection over the format's quality
// option (<prefix>_Quality, 1 to 100: JPEG, WebP, JPEG XL, JPEG 2000), each candidate coded
// into memory; the same picture and settings always give the same file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class TPictureIO;

struct TByteLimitResult {
    // The coded file, empty when nothing fits (or the writer failed: Error says why).
    std::vector<uint8_t> Bytes;
    // The quality chosen, or for a failure the lowest tried; 0 for a format without a
    // quality option (coded once, as the options ask).
    int Quality = 0;
    // The size of the smallest file the format could make, when nothing fits.
    int64_t Needed = -1;
    std::string Error;
};

// Codes IO's picture as FileType into memory at the highest quality whose file has at most
// Limit bytes. A format without a quality option is coded once with the options as they are.
// IO's parameters keep the quality chosen. Stream errors raise.
TByteLimitResult EncodeWithinLimit(TPictureIO& IO, int FileType, int64_t Limit);

// "40 KB", "1.5 MB", "900 bytes" (1 KB = 1024 bytes, tenths rounded up): the sizes of
// byte-limit messages.
std::string ByteSizeText(int64_t Bytes);

// A byte count as people write it: decimal digits, optionally followed by k (1024) or M
// (1024 * 1024), e.g. "40000", "500k", "2M". Nothing for anything else.
std::optional<int64_t> ParseByteCount(const std::string& Text);

// Reads a byte limit as the command line and the window take it (ParseByteCount, at least 1
// byte) into Bytes. Returns why Text is not one ("must be at least 1, got: 0"), for the
// caller to put after the option's name; nothing when it is.
std::optional<std::string> ParseByteLimit(const std::string& Text, int64_t& Bytes);

// The failure text of a picture that does not fit: "needs 48 KB at quality 1, limit 40 KB".
std::string ByteLimitFailure(const TByteLimitResult& Result, int64_t Limit);

}  // namespace tessaly
