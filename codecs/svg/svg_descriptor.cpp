// SVG (written only: the picture embedded in a document).
#include <span>

#include "codecs/svg/svg_codec.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// The single save option: the SVG_ImageCompression field, which picks the raster format each
// embedded picture is encoded in.
constexpr TIESaveOption kOptions[] = {
    {.Field = "SVG_ImageCompression", .Caption = "Bildformat"},
};
// Places SVG at position 13 of the output choices, offering the kOptions field above.
constexpr TIEOutputChoice kOutput{.Position = 13,
                                  .Caption = "SVG (Scalable Vector Graphics)",
                                  .Word = "svg",
                                  .Extension = ".svg",
                                  .Options = kOptions};

// Only Write is set, so the format can be saved but not read; OptionPrefix "SVG" matches the SVG_
// option field.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioSVG,
        .Write = IEWriteSVG,
        .RegistryRank = 270,
        .FullName = "Scalable Vector Graphics",
        .Extensions = "SVG",
        .SuitableExtension = "svg",
        .MimeType = "image/svg+xml",
        .SaveRank = 290,
        .SaveExtensions = "*.SVG",
        .OptionPrefix = "SVG",
        .Output = &kOutput,
    },
};

}  // namespace

// A span over the static table, valid for the whole program run.
std::span<const TIEFormatDescriptor> SvgFormats() { return kFormats; }

}  // namespace tessaly
