// File types the registry keeps for files and callers that use their numbers, which no codec
// here reads or writes: the raw bitmap, the layer and vector-object containers, and the row
// whose extensions come from the WICFileTypes setting.
#include <span>

#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {

const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioBMPRAW,
        .RegistryRank = 60,
        .FullName = "Raw Bitmap",
        .KeepsLowResolution = true,
    },
    {
        .FileType = ioIEV,
        .RegistryRank = 230,
        .FullName = "Vectorial Objects",
        .Extensions = "IEV",
        .SuitableExtension = "iev",
        .SaveRank = 280,
        .SaveExtensions = "*.IEV",
    },
    {
        .FileType = ioALL,
        .RegistryRank = 240,
        .FullName = "Layers and Objects",
        .Extensions = "ALL",
        .SuitableExtension = "all",
        .SaveRank = 230,
        .SaveExtensions = "*.ALL",
    },
    {
        .FileType = ioLYR,
        .RegistryRank = 250,
        .FullName = "Picture Layers",
        .Extensions = "IEN;LYR",
        .SuitableExtension = "ien",
        .SaveRank = 240,
        .SaveExtensions = "*.IEN;*.LYR",
        .KeepsLowResolution = true,
    },
    {
        .FileType = ioOtherWIC,
        .RegistryRank = 310,
        .FullName = "Other Windows Images",
        .SuitableExtension = "wic",
    },
};

}  // namespace

std::span<const TIEFormatDescriptor> ReservedFormats() { return kFormats; }

}  // namespace tessaly
