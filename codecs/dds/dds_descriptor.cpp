// DirectDraw surfaces: known by their content, neither read nor written.
#include <span>

#include "codecs/dds/dds_detect.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// Kept at namespace scope with constexpr, so the Detect span in the descriptor refers to storage
// that lasts as long as the program.
constexpr TIEDetectStep kDetect[] = {{kIEDetectLate, 128}};

// Test is the only entry point filled in, so IsDDS recognises the type while Read and Write keep
// their defaults.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioDDS,
        .Test = IsDDS,
        .RegistryRank = 280,
        .FullName = "DirectDraw Surface",
        .Extensions = "DDS",
        .SuitableExtension = "dds",
        .MimeType = "image/vnd-ms.dds",
        .SaveRank = 190,
        .SaveExtensions = "*.DDS",
        .Detect = kDetect,
    },
};

}  // namespace

// The span views the file-scope array, so it stays valid for every caller.
std::span<const TIEFormatDescriptor> DdsFormats() { return kFormats; }

}  // namespace tessaly
