// The EXIF metadata coders serve the families that carry EXIF; they are no file format of
// their own.
#include <span>

#include "io/format_descriptor.h"

namespace tessaly {

std::span<const TIEFormatDescriptor> ExifFormats() { return {}; }

}  // namespace tessaly
