// AVI videos: known by their content, not read; not in the registry.
#include <span>

#include "codecs/avi/avi_detect.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
constexpr TIEDetectStep kDetect[] = {{190, 0}};

const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioAVI,
        .Test = IsAVI,
        .MimeType = "video/x-msvideo",
        .SaveRank = 310,
        .SaveExtensions = "*.AVI",
        .VideoOnly = true,
        .Detect = kDetect,
    },
};

}  // namespace

std::span<const TIEFormatDescriptor> AviFormats() { return kFormats; }

}  // namespace tessaly
