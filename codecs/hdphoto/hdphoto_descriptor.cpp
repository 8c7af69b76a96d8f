// HD Photo.
#include <span>

#include "codecs/hdphoto/hdphoto_codec.h"
#include "codecs/hdphoto/hdphoto_detect.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// Its container is TIFF-like: tested before TIFF.
constexpr TIEDetectStep kDetect[] = {{80, 8}};
// The two save options listed under the HDP output choice, with German captions shown to the user;
// only the quality option carries a tool tip giving its range.
constexpr TIESaveOption kOptions[] = {
    {.Field = "HDP_ImageQuality",
     .Caption = "Qualität",
     .ToolTip = "0 (klein) bis 1 (verlustfrei)"},
    {.Field = "HDP_Lossless", .Caption = "Verlustfrei"},
};
// The output choice in slot 15 of the save list, carrying the two options above.
constexpr TIEOutputChoice kOutput{.Position = 15,
                                  .Caption = "HDP (HD Photo File, Microsoft)",
                                  .Word = "hdp",
                                  .Extension = ".hdp",
                                  .Options = kOptions};

// The single descriptor row that binds the HD Photo reader, writer and content test; EXIF is the
// only metadata it declares.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioHDP,
        .Read = IEReadHDPEntry,
        .Write = IEWriteHDP,
        .Test = IsHDP,
        .RegistryRank = 260,
        .FullName = "Microsoft HD Photo",
        .Extensions = "WDP;HDP;JXR",
        .SuitableExtension = "wdp",
        .MimeType = "image/vnd.ms-photo",
        .SaveRank = 180,
        .SaveExtensions = "*.WDP;*.JXR;*.HDP",
        .Detect = kDetect,
        .OptionPrefix = "HDP",
        .Output = &kOutput,
        .Metadata = iemEXIF,
    },
};

}  // namespace

// The one-row table, handed out as a span.
std::span<const TIEFormatDescriptor> HdphotoFormats() { return kFormats; }

}  // namespace tessaly
