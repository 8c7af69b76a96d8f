// HEIF (read only).
#include <span>

#include "codecs/heif/heif_codec.h"
#include "codecs/heif/heif_detect.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
constexpr TIEDetectStep kDetect[] = {{kIEDetectLate + 10, 0}};

const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioHEIF,
        .Read = IEReadHEIF,
        .Test = IsHEIF,
        .RegistryRank = 290,
        .FullName = "High Efficiency Image File",
        .Extensions = "HEIC;HEIF;HEICS;AVCS;HEIFS",
        .SuitableExtension = "heif",
        .MimeType = "image/heif",
        .SaveRank = 200,
        .SaveExtensions = "*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS",
        .Detect = kDetect,
        .MultiPage = true,
    },
};

}  // namespace

std::span<const TIEFormatDescriptor> HeifFormats() { return kFormats; }

}  // namespace tessaly
