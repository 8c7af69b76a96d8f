// Windows icons and cursors (cursors are read only).
#include <span>

#include "codecs/ico/ico_codec.h"
#include "codecs/ico/ico_detect.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
// Detection step for icons; the numbers are handed as they stand to the registry's detection.
constexpr TIEDetectStep kDetectICO[] = {{130, 22}};
constexpr TIEDetectStep kDetectCUR[] = {{140, 22}};
constexpr TIEOutputChoice kOutput{
    .Position = 9, .Caption = "ICO (Icon-Dateien)", .Word = "ico", .Extension = ".ico"};

// Two entries: only the icon has a Write function and an output choice, so cursors are read only.
// Both are multi-page because a file's directory can hold several images.
const TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioICO,
        .Read = IEReadICO,
        .Write = IEWriteICO,
        .Test = IsICO,
        .RegistryRank = 70,
        .FullName = "Windows Icon",
        .Extensions = "ICO",
        .SuitableExtension = "ico",
        .MimeType = "image/vnd.microsoft.icon",
        .SaveRank = 130,
        .SaveExtensions = "*.ICO",
        .Detect = kDetectICO,
        .OptionPrefix = "ICO",
        .Output = &kOutput,
        .MultiPage = true,
    },
    {
        .FileType = ioCUR,
        .Read = IEReadCUR,
        .Test = IsCUR,
        .RegistryRank = 80,
        .FullName = "Windows Cursor",
        .Extensions = "CUR",
        .SuitableExtension = "cur",
        .MimeType = "image/x-win-bitmap",
        .SaveRank = 250,
        .SaveExtensions = "*.CUR",
        .Detect = kDetectCUR,
        .OptionPrefix = "CUR",
        .MultiPage = true,
    },
};

}  // namespace

// A span over the static table, so it stays valid for the whole run of the program.
std::span<const TIEFormatDescriptor> IcoFormats() { return kFormats; }

}  // namespace tessaly
