// The run-length code of PDF's RunLengthDecode filter (also PostScript's), encoder side.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessaly {

// Appends Data, run-length coded, to Out, followed by the end-of-data byte 128.
//
// At each position the run of equal bytes is measured (up to 128); a run of two or more is
// written as 257 - run and the byte. Otherwise a literal of up to 128 bytes is collected
// while each byte differs from the one before it, written as its length - 1 and the bytes
// (so a literal may end with the first byte of an equal pair).
void IEPDFRunLengthEncode(std::span<const uint8_t> Data, std::vector<uint8_t>& Out);

}  // namespace tessaly
