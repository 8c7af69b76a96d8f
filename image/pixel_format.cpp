/*
 * Gives the enumerator spelling of each pixel format from a table indexed by its value; values
 * past the table give an empty string.
 */
#include "image/pixel_format.h"

namespace tessaly {

const char* PixelFormatName(TIEPixelFormat f) {
    static const char* const names[kPixelFormatCount] = {"ienull",  "ie1g",     "ie8p",   "ie8g",
                                                         "ie16g",   "ie24RGB",  "ie32f",  "ieCMYK",
                                                         "ie48RGB", "ieCIELab", "ie32RGB"};
    return f < kPixelFormatCount ? names[f] : "";
}

}  // namespace tessaly
