// The JPEG XL writer's options, taken from the parameters in one place.
#pragma once

#include "io/params.h"

namespace tessaly {

// The option fields of the format: JXL_Distance (0 to 25, default 1), JXL_Quality (1 to 100 on
// the JPEG scale, taken instead of the distance when set; 0, the default, leaves it unset),
// JXL_Effort (1 to 9, default 7), JXL_Lossless (default false) and JXL_RecompressJPEG
// (default true).
extern const TIOParamField kJxlFields[5];

struct TJxlOptions {
    // Butteraugli distance of lossy coding: 0 (best) to 25; 1 is visually lossless.
    float Distance = 1.0f;
    // Encoder effort: 1 (fastest) to 9 (slowest, smallest).
    int Effort = 7;
    // Pixels coded losslessly (Distance is then not used).
    bool Lossless = false;
    // A picture still equal to the JPEG it came from is stored as that JPEG, recompressed
    // without loss, rather than coded from its pixels.
    bool RecompressJPEG = true;
};

// The options the parameters ask for, each clamped to its range.
TJxlOptions JxlOptionsOf(const TIOParams& Params);

// libjxl's distance for a quality on the JPEG scale (1 to 100; 100 is lossless, distance 0).
float JxlDistanceFromQuality(double Quality);

}  // namespace tessaly
