// JPEG XL.
#include <span>

#include "codecs/jxl/jxl_codec.h"
#include "codecs/jxl/jxl_detect.h"
#include "io/format_descriptor.h"

namespace tessaly {

namespace {
// Both signatures are specific: tested before the weak tests (TGA, PNM).
constexpr TIEDetectStep kDetect[] = {{100, 1}};
constexpr TIEOutputChoice kOutput{
    .Position = 17, .Caption = "JPEG XL", .Word = "jxl", .Extension = ".jxl"};

const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioJXL,
        .Read = IEReadJXL,
        .Write = IEWriteJXL,
        .Test = IsJXL,
        .RegistryRank = 305,
        .FullName = "JPEG XL",
        .Extensions = "JXL",
        .SuitableExtension = "jxl",
        .MimeType = "image/jxl",
        .SaveRank = 305,
        .SaveExtensions = "*.JXL",
        .Detect = kDetect,
        .OptionPrefix = "JXL",
        .Output = &kOutput,
        .MultiPage = true,
        .Metadata = iemEXIF | iemICC | iemXMP,
    },
};

}  // namespace

std::span<const TIEFormatDescriptor> JxlFormats() { return kFormats; }

}  // namespace tessaly
