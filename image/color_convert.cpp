#include "image/color_convert.h"

namespace tessaly {

// Placeholder: the full converter replaces this.
void IEDefaultConvertColorFunction(void*, TIECMSColorSpace, void*, TIECMSColorSpace, int,
                                   TIECMSProfiles*) {}

}  // namespace tessaly
