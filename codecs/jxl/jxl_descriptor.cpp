// JPEG XL.
#include <span>

#include "codecs/jxl/jxl_codec.h"
#include "codecs/jxl/jxl_detect.h"
#include "codecs/jxl/jxl_options.h"
#include "io/format_descriptor.h"

namespace tessaly {

namespace {
// Both signatures are specific: tested before the weak tests (TGA, PNM).
constexpr TIEDetectStep kDetect[] = {{100, 1}};
// Save options as the output entry shows them; each Field names a field of kJxlFields, where
// JxlOptionsOf lets a Quality above 0 replace the Distance.
constexpr TIESaveOption kOptions[] = {
    {.Field = "JXL_Quality",
     .Caption = "Qualität",
     .ToolTip = "1 bis 100 wie bei JPEG; 0 nimmt die Distanz"},
    {.Field = "JXL_Distance",
     .Caption = "Distanz",
     .ToolTip = "0 (verlustfrei) bis 25; 1 sieht aus wie das Original"},
    {.Field = "JXL_Effort", .Caption = "Aufwand", .ToolTip = "1 (schnell) bis 9 (klein)"},
    {.Field = "JXL_Lossless", .Caption = "Verlustfrei"},
    {.Field = "JXL_RecompressJPEG",
     .Caption = "JPEG verlustfrei übernehmen",
     .ToolTip = "Unveränderte JPEG-Bilder werden ohne Verlust umgepackt"},
};
// The output entry for .jxl files, carrying kOptions as its settings.
constexpr TIEOutputChoice kOutput{
    .Position = 17, .Caption = "JPEG XL", .Word = "jxl", .Extension = ".jxl", .Options = kOptions};

// One format entry: IsJXL tests content, IEReadJXL reads and IEWriteJXL writes. MultiPage fits the
// reader, which takes a frame index for animations, and Metadata names the Exif, ICC and XMP data
// the reader takes.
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
        .Fields = kJxlFields,
        .Output = &kOutput,
        .MultiPage = true,
        .Metadata = iemEXIF | iemICC | iemXMP,
    },
};

}  // namespace

// kFormats has static storage, so the span stays valid for the program's life.
std::span<const TIEFormatDescriptor> JxlFormats() { return kFormats; }

}  // namespace tessaly
