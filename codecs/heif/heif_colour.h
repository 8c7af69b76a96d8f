// The colour of HEIF and AVIF files that describe it by code points (an "nclx" colour box:
// primaries, transfer curve, matrix) instead of an ICC profile: an equivalent ICC profile,
// so that the picture's colours mean the same to the rest of the system as an embedded
// profile's would.
#pragma once

#include <libheif/heif.h>

#include <cstdint>
#include <vector>

namespace tessaly {

// An RGB profile with the primaries, white point and transfer curve of Nclx; empty when those
// are sRGB's (or unspecified: sRGB is what a picture without a profile means), or when the
// curve is one an ICC curve cannot describe (PQ, HLG) or is not known.
std::vector<uint8_t> ProfileOfNclx(const heif_color_profile_nclx& Nclx);

}  // namespace tessaly
