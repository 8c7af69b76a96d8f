#include "codecs/jxl/jxl_options.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

TJxlOptions JxlOptionsOf(const TIOParams& Params) {
    (void)Params;  // the format's option fields are not read yet: the defaults apply
    TJxlOptions O;
    O.Distance = std::clamp(O.Distance, 0.0f, 25.0f);
    O.Effort = std::clamp(O.Effort, 1, 9);
    return O;
}

float JxlDistanceFromQuality(double Quality) {
    // The mapping of libjxl's own tools: linear from distance 0.1 at 100 to 6.4 at 30, then
    // growing fast towards the lowest qualities.
    if (Quality >= 100) return 0.0f;
    if (Quality >= 30) return float(0.1 + (100 - Quality) * 0.09);
    return float(std::min(6.4 + std::pow(2.5, (30 - Quality) / 5.0) / 6.25, 25.0));
}

}  // namespace tessaly
