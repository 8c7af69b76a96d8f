// Targa.
#include <span>

#include "codecs/tga/tga_codec.h"
#include "codecs/tga/tga_detect.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// A weak test (no signature): after every format with one.
constexpr TIEDetectStep kDetect[] = {{150, 0}};
// The one save option: TGA_Compressed, the flag WriteTGA reads to decide whether 8- and 24-bit
// rows are run-length coded.
constexpr TIESaveOption kOptions[] = {
    {.Field = "TGA_Compressed", .Caption = "RLE-Kompression"},
};
// Save depths offered for Targa: true colour, true colour with alpha and 256 colours, the 24-, 32-
// and 8-bit colour-mapped outputs of WriteTGA.
constexpr TIEDepthChoice kDepths[] = {kIEDepthTrueColour, kIEDepthTrueColourAlpha, kIEDepth256};
constexpr TIEOutputChoice kOutput{.Position = 6,
                                  .Caption = "TGA (Targa Image File)",
                                  .Word = "tga",
                                  .Extension = ".tga",
                                  .Options = kOptions,
                                  .Depths = kDepths};

// One descriptor ties IEReadTGA, IEWriteTGA and the weak content test IsTGA to ioTGA; the read and
// save extension lists differ, PIX only on reading and WIN only on saving.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioTGA,
        .Read = IEReadTGA,
        .Write = IEWriteTGA,
        .Test = IsTGA,
        .RegistryRank = 130,
        .FullName = "Targa Image",
        .Extensions = "TGA;TARGA;VDA;ICB;VST;PIX",
        .SuitableExtension = "targa",
        .DialogPage = IEDialogPage(ppTGA),
        .MimeType = "image/x-tga",
        .SaveRank = 110,
        .SaveExtensions = "*.TGA;*.TARGA;*.VDA;*.ICB;*.VST;*.WIN",
        .Detect = kDetect,
        .OptionPrefix = "TGA",
        .Output = &kOutput,
        .Streams = true,
    },
};

}  // namespace

// The span points into a static array, so it stays valid for the program's whole run.
std::span<const TIEFormatDescriptor> TgaFormats() { return kFormats; }

}  // namespace tessaly
