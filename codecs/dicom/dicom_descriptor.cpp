// DICOM: known by its content, neither read nor written.
#include <span>

#include "codecs/dicom/dicom_detect.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
constexpr TIEDetectStep kDetect[] = {{120, 0}};

// Test is the only entry point filled in, so the type is recognised by IsDICOM while Read and
// Write keep their defaults. OptionPrefix and KeepsLowResolution are still declared here.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioDICOM,
        .Test = IsDICOM,
        .RegistryRank = 100,
        .FullName = "DICOM Medical Image",
        .Extensions = "DCM;DIC;DICOM;V2",
        .SuitableExtension = "dicom",
        .MimeType = "application/dicom",
        .SaveRank = 220,
        .SaveExtensions = "*.DCM;*.DIC;*.DICOM;*.V2",
        .Detect = kDetect,
        .OptionPrefix = "DICOM",
        .KeepsLowResolution = true,
    },
};

}  // namespace

// The span views the file-scope array, so it stays valid for every caller.
std::span<const TIEFormatDescriptor> DicomFormats() { return kFormats; }

}  // namespace tessaly
