// PNG.
#include <span>

#include "codecs/png/png_codec.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
constexpr TIEDetectStep kDetect[] = {{110, 8}};
constexpr TIESaveOption kOptions[] = {
    {.Field = "PNG_Compression", .Caption = "Kompressionsstufe"},
    {.Field = "PNG_Interlaced", .Caption = "Zeilensprung"},
    {.Field = "PNG_Filter", .Caption = "Filter"},
};
// The depths offered when saving as PNG; IEWritePNG may still correct BitsPerSample in Params to
// match what it actually writes.
constexpr TIEDepthChoice kDepths[] = {kIEDepthTrueColour, kIEDepthTrueColourAlpha, kIEDepth256,
                                      kIEDepth16, kIEDepth2};
// Options and Depths refer to the constant tables above, which have static storage, so they stay
// valid for as long as this choice is used.
constexpr TIEOutputChoice kOutput{.Position = 5,
                                  .Caption = "PNG (Portable Network Graphics)",
                                  .Word = "png",
                                  .Extension = ".png",
                                  .Options = kOptions,
                                  .Depths = kDepths};

// Read, Write and Test are the entry points declared in png_codec.h; the Metadata flags match the
// eXIf, iCCP and XMP chunks that IEReadPNG and IEWritePNG handle.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioPNG,
        .Read = IEPNGReadEntry,
        .Write = IEPNGWriteEntry,
        .Test = IsPNG,
        .RegistryRank = 90,
        .FullName = "Portable Network Graphics",
        .Extensions = "PNG",
        .SuitableExtension = "png",
        .DialogPage = IEDialogPage(ppPNG),
        .MimeType = "image/png",
        .SaveRank = 90,
        .SaveExtensions = "*.PNG",
        .Detect = kDetect,
        .OptionPrefix = "PNG",
        .Output = &kOutput,
        .Streams = true,
        .Metadata = iemEXIF | iemICC | iemXMP,
        // The library asks for each chunk's header, data and checksum in turn.
        .BufferedRead = true,
    },
};

}  // namespace

// The returned span views the static single-entry array, so it never dangles.
std::span<const TIEFormatDescriptor> PngFormats() { return kFormats; }

}  // namespace tessaly
