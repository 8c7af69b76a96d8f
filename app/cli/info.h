// The texts of `tessaly-cli info` and `tessaly-cli formats`.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tessaly {

class TIEBitmap;
class TIOParams;

// FIELD=VALUE pairs of a loaded picture: FileType, Width, Height, PixelFormat,
// HasAlphaChannel, the general parameter fields, the fields of the loaded format's prefix,
// and the EXIF fields that are present. Values are valid UTF-8: text that is not is read as
// Latin-1.
std::vector<std::pair<std::string, std::string>> InfoFields(const TIEBitmap& Picture,
                                                            const TIOParams& Params);

// One tab-separated row per registry entry: type, name, extensions, read, write.
std::vector<std::string> FormatRows();

}  // namespace tessaly
