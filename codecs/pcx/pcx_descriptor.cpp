// PCX pictures and multi-page DCX files.
#include <span>

#include "codecs/pcx/pcx_codec.h"
#include "codecs/pcx/pcx_detect.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// The stream headers of PCX stream saves (today's and the older one) early; the weak content
// test (a first byte and a version) after BMP.
constexpr TIEDetectStep kDetectPCX[] = {{30, 12, "PCX2", 5}, {40, 4, "PCX", 4}, {60, 128}};
// The DCX entry has no stream header tag, so its detect list holds a single step with no header
// text.
constexpr TIEDetectStep kDetectDCX[] = {{200, 0}};
// The one save option is PCX_Compression, the flag WritePCX reads to choose run-length coding.
constexpr TIESaveOption kOptions[] = {
    {.Field = "PCX_Compression", .Caption = "Kompression"},
};
// The save depths offered each match a layout WritePCX writes: 24 bits in three planes, then 8, 4
// and 1 bit with one plane.
constexpr TIEDepthChoice kDepths[] = {kIEDepthTrueColour, kIEDepth256, kIEDepth16, kIEDepth2};
// Only the PCX entry carries this output choice; the DCX entry has none.
constexpr TIEOutputChoice kOutput{.Position = 4,
                                  .Caption = "PCX (Picture exchange)",
                                  .Word = "pcx",
                                  .Extension = ".pcx",
                                  .Options = kOptions,
                                  .Depths = kDepths};

// Both entries share the option prefix PCX, since DCX pages are written as WritePCX writes them;
// only DCX is multi-page, with IEWriteDCXPages building its page table.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioPCX,
        .Read = IEReadPCX,
        .Write = IEWritePCX,
        .Test = IsPCX,
        .RegistryRank = 40,
        .FullName = "PaintBrush",
        .Extensions = "PCX",
        .SuitableExtension = "pcx",
        .DialogPage = IEDialogPage(ppPCX),
        .MimeType = "image/vnd.zbrush.pcx",
        .SaveRank = 50,
        .SaveExtensions = "*.PCX",
        .Detect = kDetectPCX,
        .StreamHeaderTag = "PCX2",
        .OptionPrefix = "PCX",
        .Output = &kOutput,
        .Streams = true,
    },
    {
        .FileType = ioDCX,
        .Read = IEReadDCX,
        .Write = IEWriteDCX,
        .Test = IsDCX,
        .RegistryRank = 200,
        .FullName = "Multipage PCX",
        .Extensions = "DCX",
        .SuitableExtension = "dcx",
        .MimeType = "image/x-dcx",
        .SaveRank = 60,
        .SaveExtensions = "*.DCX",
        .Detect = kDetectDCX,
        .OptionPrefix = "PCX",
        .MultiPage = true,
        .WritePages = IEWriteDCXPages,
    },
};

}  // namespace

std::span<const TIEFormatDescriptor> PcxFormats() { return kFormats; }

}  // namespace tessaly
