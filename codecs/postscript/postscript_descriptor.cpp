// PostScript (written only).
#include <span>

#include "codecs/postscript/ps_codec.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// Each entry names a TIOParams field with the caption shown beside it. MakePage reads
// PS_Compression to choose the page coding.
constexpr TIESaveOption kOptions[] = {
    {.Field = "PS_Compression", .Caption = "Kompression"},
    {.Field = "PS_PaperSize", .Caption = "Papierformat"},
};
// Ties the "ps" word and the ".ps" extension to the two options above.
constexpr TIEOutputChoice kOutput{.Position = 11,
                                  .Caption = "PS (PostScript Format)",
                                  .Word = "ps",
                                  .Extension = ".ps",
                                  .Options = kOptions};

// The format is written only, since there is no Read or Test entry. Write makes a one-page file,
// while MultiPage with WritePages lets IEWritePSPages put each added picture on a page of its own.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioPS,
        .Write = IEWritePS,
        .RegistryRank = 180,
        .FullName = "PostScript",
        .Extensions = "PS;EPS",
        .SuitableExtension = "eps",
        .MimeType = "application/postscript",
        .SaveRank = 150,
        .SaveExtensions = "*.PS;*.EPS",
        .OptionPrefix = "PS",
        .Output = &kOutput,
        .MultiPage = true,
        .WritePages = IEWritePSPages,
    },
};

}  // namespace

// Hands out a view of the one-entry static table.
std::span<const TIEFormatDescriptor> PostscriptFormats() { return kFormats; }

}  // namespace tessaly
