// Photoshop documents (PSD and the large-document PSB).
#include <span>

#include "codecs/psd/psd_codec.h"
#include "codecs/psd/psd_detect.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// The single content-detection step of the descriptor's Detect list.
constexpr TIEDetectStep kDetect[] = {{230, 0}};
constexpr TIEOutputChoice kOutput{
    .Position = 14, .Caption = "PSD (Photoshop Format)", .Word = "psd", .Extension = ".psd"};

// One entry ties the PSD reader, the writer and the IsPSD content test to ioPSD; both PSD and PSB
// files are read, and saves are offered under the psd extension.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioPSD,
        .Read = IEReadPSD,
        .Write = IEWritePSD,
        .Test = IsPSD,
        .RegistryRank = 220,
        .FullName = "Photoshop PSD",
        .Extensions = "PSD;PSB",
        .SuitableExtension = "psd",
        .MimeType = "image/vnd.adobe.photoshop",
        .SaveRank = 170,
        .SaveExtensions = "*.PSD;*.PSB",
        .Detect = kDetect,
        .OptionPrefix = "PSD",
        .Output = &kOutput,
        .Streams = true,
        .Metadata = iemEXIF | iemICC | iemXMP | iemIPTC,
    },
};

}  // namespace

// A span over the static array, valid for the whole program.
std::span<const TIEFormatDescriptor> PsdFormats() { return kFormats; }

}  // namespace tessaly
