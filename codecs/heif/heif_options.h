// The HEIF family writer's options, taken from the parameters in one place. Both kinds have
// the same five fields under their own prefix (AVIF_ and HEIF_):
//   _Quality   0 to 100 (libheif's scale; AVIF 60, HEIC 70 by default)
//   _Lossless  every sample kept: 4:4:4 in the RGB matrix, Quality not used (default false)
//   _Speed     0 (slowest, smallest) to 9 (fastest); AV1's speed, or the HEVC encoder's
//              preset from placebo (0) to ultrafast (9); default 6 for AVIF, 4 (medium) for HEIC
//   _Chroma    420, 422 or 444: the colour planes at half width and height, half width, or
//              whole (default 444 for AVIF, 420 for HEIC, which every phone decodes)
//   _BitDepth  bits a sample: 8 or 12 for AVIF (libheif 1.15 asks the AV1 encoder for a
//              profile it does not have at 10 bits, which ends the process), 8, 10 or 12
//              for HEIC (default 8)
#pragma once

#include "codecs/heif/heif_format.h"
#include "io/params.h"

namespace tessaly {

extern const TIOParamField kAvifFields[5];
extern const TIOParamField kHeicFields[5];

struct THeifOptions {
    int Quality = 60;
    bool Lossless = false;
    int Speed = 6;
    // "420", "422" or "444", as libheif's encoders take it.
    const char* Chroma = "444";
    int BitDepth = 8;
};

// The options the parameters ask for a file of that kind.
THeifOptions HeifOptionsOf(const TIOParams& Params, THeifKind Kind);

}  // namespace tessaly
