// WebP.
#include <span>

#include "codecs/webp/webp_codec.h"
#include "codecs/webp/webp_detect.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// This is a single detection step at kIEDetectLate + 20, alongside the IsWEBP test given below.
constexpr TIEDetectStep kDetect[] = {{kIEDetectLate + 20, 0}};
// MakeConfig reads these fields: WEBP_Quality, clamped to 0..100, and WEBP_Lossless, which also
// sets exact.
constexpr TIESaveOption kOptions[] = {
    {.Field = "WEBP_Quality", .Caption = "Qualität"},
    {.Field = "WEBP_Lossless", .Caption = "Verlustfrei"},
};
constexpr TIEOutputChoice kOutput{.Position = 16,
                                  .Caption = "WebP",
                                  .Word = "webp",
                                  .Extension = ".webp",
                                  .Options = kOptions};

// With Streams, IEReadWEBP may pass a still picture without alpha to a row sink. MultiPage sends
// several pages through IEWriteWEBPPages into one animation. Metadata matches the ICCP, EXIF and
// XMP chunks.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioWEBP,
        .Read = IEReadWEBP,
        .Write = IEWriteWEBP,
        .Test = IsWEBP,
        .RegistryRank = 300,
        .FullName = "WebP",
        .Extensions = "WEBP",
        .SuitableExtension = "webp",
        .MimeType = "image/webp",
        .SaveRank = 210,
        .SaveExtensions = "*.WEBP",
        .Detect = kDetect,
        .OptionPrefix = "WEBP",
        .Output = &kOutput,
        .Streams = true,
        .MultiPage = true,
        .WritePages = IEWriteWEBPPages,
        .Metadata = iemEXIF | iemICC | iemXMP,
    },
};

}  // namespace

// The returned span refers to static storage.
std::span<const TIEFormatDescriptor> WebpFormats() { return kFormats; }

}  // namespace tessaly
