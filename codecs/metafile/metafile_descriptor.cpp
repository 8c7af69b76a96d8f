// Windows metafiles: known by their content, neither read nor written.
#include <span>

#include "codecs/metafile/metafile_detect.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
constexpr TIEDetectStep kDetectWMF[] = {{210, 0}};
constexpr TIEDetectStep kDetectEMF[] = {{220, 0}};

// Two descriptors, WMF first and then EMF. Each pairs its content test from metafile_detect with
// extensions, a MIME type, ranks and a one-step detect list.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioWMF,
        .Test = IsWMF,
        .RegistryRank = 110,
        .FullName = "Windows Metafile",
        .Extensions = "WMF",
        .SuitableExtension = "wmf",
        .MimeType = "image/wmf",
        .SaveRank = 270,
        .SaveExtensions = "*.WMF",
        .Detect = kDetectWMF,
    },
    {
        .FileType = ioEMF,
        .Test = IsEMF,
        .RegistryRank = 120,
        .FullName = "Enhanced Windows Metafile",
        .Extensions = "EMF",
        .SuitableExtension = "emf",
        .MimeType = "image/emf",
        .SaveRank = 260,
        .SaveExtensions = "*.EMF",
        .Detect = kDetectEMF,
    },
};

}  // namespace

// The span covers the static array, so it stays valid for the whole run.
std::span<const TIEFormatDescriptor> MetafileFormats() { return kFormats; }

}  // namespace tessaly
