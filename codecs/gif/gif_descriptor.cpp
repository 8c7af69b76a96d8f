// GIF pictures and animations.
#include <span>

#include "codecs/gif/gif_codec.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
constexpr TIEDetectStep kDetect[] = {{20, 13}};
// The one save option, tied to the GIF_Interlaced parameter.
constexpr TIESaveOption kOptions[] = {
    {.Field = "GIF_Interlaced", .Caption = "Zeilensprung"},
};
constexpr TIEDepthChoice kDepths[] = {kIEDepth256, kIEDepth16, kIEDepth2};
// Kept at namespace scope because the descriptor holds only its address; Options and Depths refer
// to the arrays above.
constexpr TIEOutputChoice kOutput{.Position = 3,
                                  .Caption = "GIF (Graphics Interchange Format)",
                                  .Word = "gif",
                                  .Extension = ".gif",
                                  .Options = kOptions,
                                  .Depths = kDepths};

// One entry joins the GIF reader, writer, content test and multi-page writer; MultiPage with
// WritePages lets an animation be saved a page per frame.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioGIF,
        .Read = IEReadGIF,
        .Write = IEWriteGIF,
        .Test = IsGIF,
        .RegistryRank = 20,
        .FullName = "GIF Image",
        .Extensions = "GIF",
        .SuitableExtension = "gif",
        .DialogPage = IEDialogPage(ppGIF),
        .MimeType = "image/gif",
        .SaveRank = 70,
        .SaveExtensions = "*.GIF",
        .Detect = kDetect,
        .OptionPrefix = "GIF",
        .Output = &kOutput,
        .Streams = true,
        .MultiPage = true,
        .WritePages = IEWriteGIFPages,
    },
};

}  // namespace

// The span covers the static array, so it stays valid for the whole run; it holds exactly one
// descriptor.
std::span<const TIEFormatDescriptor> GifFormats() { return kFormats; }

}  // namespace tessaly
