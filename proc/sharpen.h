// Sharpening after a reduction: an unsharp mask whose radius grows with the reduction and
// whose threshold leaves small differences (noise, flat areas) alone.
#pragma once

namespace tessaly {

// The mask: Amount times the difference between a sample and its Gaussian-blurred value
// (standard deviation Radius pixels) is added where that difference is at least Threshold
// levels.
struct TUnsharpMask {
    double Amount = 0.6;
    double Radius = 0.5;
    int Threshold = 3;
};

// The mask for a picture reduced by Factor (source size over saved size, > 1) with Amount:
// a radius from 0.35 pixels growing by 0.15 per halving, at most 1.2.
TUnsharpMask UnsharpMaskForReduction(double Factor, double Amount);

}  // namespace tessaly
