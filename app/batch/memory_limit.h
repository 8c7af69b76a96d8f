// The memory limit of a load: the bytes one picture's load may hold at once (its pixels and
// the decoders' buffers, TIOParams::MaxImageBytes), in the words the command line
// (--max-memory), a preset ("max-memory") and the window's "Mehr" section take it in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly {

// A size in bytes: decimal digits with an optional K, M, G or T (powers of 1024, either
// case), e.g. "4G", "512M", "300000". Nothing for anything else, for 0 and for sizes that
// cannot be counted in 63 bits.
std::optional<int64_t> ParseByteSize(const std::string& Text);

// Bytes as ParseByteSize reads them back, in the largest unit that divides them: "4G" for
// 4294967296, "1536M", "1000".
std::string ByteSizeWord(int64_t Bytes);

}  // namespace tessaly
