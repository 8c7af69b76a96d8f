// JPEG 2000: the JP2 file and the bare code stream.
#include <span>

#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "codecs/jpeg2000/jpeg2000_detect.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// Each form has its own one-step detection table, passed through the Detect field of its entry.
constexpr TIEDetectStep kDetectJP2[] = {{170, 0}};
constexpr TIEDetectStep kDetectJ2K[] = {{180, 0}};
constexpr TIESaveOption kOptions[] = {
    {.Field = "J2000_Rate", .Caption = "Rate"},
};
// Only the JP2 entry points at this choice, so the rate option is offered when saving JP2 but not
// the bare code stream.
constexpr TIEOutputChoice kOutput{
    .Position = 8, .Caption = "JPEG2000 ", .Word = "jp2", .Extension = ".jp2", .Options = kOptions};

// Both entries share the reader, which tells the two forms apart by content, as well as the dialog
// page and the J2000 option prefix; they differ in writer, content test, ranks, extensions and
// MIME type.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioJP2,
        .Read = IEReadJ2000Entry,
        .Write = IEWriteJP2Entry,
        .Test = IsJP2,
        .RegistryRank = 160,
        .FullName = "JPEG2000",
        .Extensions = "JP2",
        .SuitableExtension = "jp2",
        .DialogPage = IEDialogPage(ppJ2000),
        .MimeType = "image/jp2",
        .SaveRank = 30,
        .SaveExtensions = "*.JP2",
        .Detect = kDetectJP2,
        .OptionPrefix = "J2000",
        .Output = &kOutput,
        .Streams = true,
    },
    {
        .FileType = ioJ2K,
        .Read = IEReadJ2000Entry,
        .Write = IEWriteJ2KEntry,
        .Test = IsJ2K,
        .RegistryRank = 170,
        .FullName = "JPEG2000 Code Stream",
        .Extensions = "J2K;JPC;J2C",
        .SuitableExtension = "j2k",
        .DialogPage = IEDialogPage(ppJ2000),
        .MimeType = "image/x-jp2-codestream",
        .SaveRank = 40,
        .SaveExtensions = "*.J2K;*.JPC;*.J2C",
        .Detect = kDetectJ2K,
        .OptionPrefix = "J2000",
        .Streams = true,
    },
};

}  // namespace

// The span views an array of static storage, so it stays valid for the whole run.
std::span<const TIEFormatDescriptor> Jpeg2000Formats() { return kFormats; }

}  // namespace tessaly
