// The JPEG XL writer's options, taken from the parameters in one place.
#pragma once

#include "io/params.h"

namespace tessaly {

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
