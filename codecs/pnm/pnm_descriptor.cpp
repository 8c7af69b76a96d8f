// The portable pixmaps: PBM, PGM and PPM.
#include <span>

#include "codecs/pnm/pnm_codec.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// The single detection step handed to the registry through the descriptor's Detect field.
constexpr TIEDetectStep kDetect[] = {{160, 0}};

// One descriptor serves all four extensions. IsPXM tests the content, so P1 to P6 are read
// whatever the name, while IEWritePXM chooses P4, P5 or P6 from the picture's depth, not from the
// extension.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioPXM,
        .Read = IEReadPXM,
        .Write = IEWritePXM,
        .Test = IsPXM,
        .RegistryRank = 140,
        .FullName = "Portable Pixmap, Graymap, Bitmap",
        .Extensions = "PXM;PPM;PGM;PBM",
        .SuitableExtension = "pxm",
        .MimeType = "image/x-portable-anymap",
        .SaveRank = 120,
        .SaveExtensions = "*.PXM;*.PBM;*.PGM;*.PPM",
        .Detect = kDetect,
        .OptionPrefix = "PXM",
        .Streams = true,
    },
};

}  // namespace

// Hands out a view of the one-entry static table.
std::span<const TIEFormatDescriptor> PnmFormats() { return kFormats; }

}  // namespace tessaly
