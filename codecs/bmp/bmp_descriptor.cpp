// Windows bitmaps, plain and run-length coded.
#include <span>

#include "codecs/bmp/bmp_codec.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
constexpr TIEDetectStep kDetect[] = {{50, 14}};
constexpr TIESaveOption kOptions[] = {
    {.Field = "BMP_Compression", .Caption = "Kompression"},
    // The writer gives every version but the two OS/2 ones the Windows 3 header, so the
    // versions that would read as something else are not offered.
    {.Field = "BMP_Version", .Caption = "Version", .Hidden = "ioBMP_BM|ioBMP_V4|ioBMP_V5"},
};
constexpr TIEDepthChoice kDepths[] = {kIEDepthTrueColour, kIEDepth256, kIEDepth16, kIEDepth2};
constexpr TIEOutputChoice kOutput{.Position = 2,
                                  .Caption = "BMP/RLE (Bitmap Dateien)",
                                  .Word = "bmp",
                                  .Extension = ".bmp",
                                  .RleWord = "rle",
                                  .RleExtension = ".rle",
                                  .Options = kOptions,
                                  .Depths = kDepths};

const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioBMP,
        .Read = IEReadBMP,
        .Write = IEWriteBMP,
        .Test = IsBMP,
        .RegistryRank = 50,
        .FullName = "Windows Bitmap",
        .Extensions = "BMP;DIB;RLE",
        .SuitableExtension = "bmp",
        .DialogPage = IEDialogPage(ppBMP),
        .MimeType = "image/bmp",
        .SaveRank = 100,
        .SaveExtensions = "*.BMP;*.DIB;*.RLE",
        .Detect = kDetect,
        .OptionPrefix = "BMP",
        .Output = &kOutput,
        .Streams = true,
    },
};

}  // namespace

std::span<const TIEFormatDescriptor> BmpFormats() { return kFormats; }

}  // namespace tessaly
