// Wireless bitmaps. They have no signature: known by their extension only.
#include <span>

#include "codecs/wbmp/wbmp_codec.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// The save choice lists no options, since WriteWBMP takes only the stream, the picture and the
// progress record.
constexpr TIEOutputChoice kOutput{
    .Position = 10, .Caption = "WBMP (Wireless Bitmap)", .Word = "wbmp", .Extension = ".wbmp"};

// There is no Test or Detect entry because the format has no signature, so only the WBMP extension
// identifies a file.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioWBMP,
        .Read = IEReadWBMP,
        .Write = IEWriteWBMP,
        .RegistryRank = 150,
        .FullName = "Wireless Bitmap",
        .Extensions = "WBMP",
        .SuitableExtension = "wbmp",
        .MimeType = "image/vnd.wap.wbmp",
        .SaveRank = 140,
        .SaveExtensions = "*.WBMP",
        .Output = &kOutput,
    },
};

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const TIEFormatDescriptor> WbmpFormats() { return kFormats; }

}  // namespace tessaly
