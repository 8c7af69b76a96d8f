#include "codecs/jxl/jxl_options.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

const TIOParamField kJxlFields[5] = {
    IEFamilyField<"JXL_Distance">(iptDouble, "1", 0, 25),
    IEFamilyField<"JXL_Quality">(iptInteger, "0", 0, 100),
    IEFamilyField<"JXL_Effort">(iptInteger, "7", 1, 9),
    IEFamilyField<"JXL_Lossless">(iptBoolean, "false"),
    IEFamilyField<"JXL_RecompressJPEG">(iptBoolean, "true"),
};

TJxlOptions JxlOptionsOf(const TIOParams& Params) {
    TJxlOptions O;
    O.Distance = float(std::clamp(Params.FormatOptionDouble("JXL_Distance"), 0.0, 25.0));
    const int Quality = std::clamp(Params.FormatOptionInt("JXL_Quality"), 0, 100);
    if (Quality > 0) O.Distance = JxlDistanceFromQuality(Quality);
    O.Effort = std::clamp(Params.FormatOptionInt("JXL_Effort"), 1, 9);
    // Distance 0 is lossless coding, as in libjxl's own tools.
    O.Lossless = Params.FormatOptionBool("JXL_Lossless") || O.Distance == 0.0f;
    O.RecompressJPEG = Params.FormatOptionBool("JXL_RecompressJPEG");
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
