// HEIF (HEVC-coded pictures) and AVIF (AV1-coded pictures): one reader for both; the ftyp
// brands tell them apart.
#include <span>

#include "codecs/heif/heif_codec.h"
#include "codecs/heif/heif_detect.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
constexpr TIEDetectStep kDetectHeif[] = {{kIEDetectLate + 10, 0}};
// AVIF brands are specific: tested with the other specific signatures, whatever the setting
// WICFileTypes says.
constexpr TIEDetectStep kDetectAvif[] = {{101, 12}};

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
        .Detect = kDetectHeif,
        .MultiPage = true,
    },
    {
        .FileType = ioAVIF,
        .Read = IEReadHEIF,
        .Test = IsAVIF,
        .RegistryRank = 306,
        .FullName = "AV1 Image File",
        .Extensions = "AVIF;AVIFS",
        .SuitableExtension = "avif",
        .MimeType = "image/avif",
        .SaveRank = 306,
        .SaveExtensions = "*.AVIF",
        .Detect = kDetectAvif,
        .MultiPage = true,
    },
};

}  // namespace

std::span<const TIEFormatDescriptor> HeifFormats() { return kFormats; }

}  // namespace tessaly
