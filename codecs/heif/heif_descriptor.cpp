// HEIF (HEVC-coded pictures) and AVIF (AV1-coded pictures): one reader and one writer for
// both; the ftyp brands tell them apart.
#include <algorithm>
#include <array>
#include <iterator>
#include <span>

#include "codecs/heif/heif_codec.h"
#include "codecs/heif/heif_detect.h"
#include "codecs/heif/heif_options.h"
#include "io/format_descriptor.h"
#include "io/registry.h"

namespace tessaly {

namespace {
constexpr TIEDetectStep kDetectHeif[] = {{kIEDetectLate + 10, 0}};
// AVIF brands are specific: tested with the other specific signatures, whatever the setting
// WICFileTypes says.
constexpr TIEDetectStep kDetectAvif[] = {{101, 12}};

// The save options of both kinds, each under its own prefix (heif_options.h).
constexpr TIESaveOption kAvifOptions[] = {
    {.Field = "AVIF_Quality", .Caption = "Qualität", .ToolTip = "0 (klein) bis 100"},
    {.Field = "AVIF_Lossless", .Caption = "Verlustfrei"},
    {.Field = "AVIF_Speed",
     .Caption = "Geschwindigkeit",
     .ToolTip = "0 (langsam, klein) bis 9 (schnell)"},
    {.Field = "AVIF_Chroma",
     .Caption = "Farbauflösung",
     .ToolTip = "420: halbe Breite und Höhe, 422: halbe Breite, 444: volle"},
    {.Field = "AVIF_BitDepth", .Caption = "Bits je Farbwert"},
};
constexpr TIESaveOption kHeicOptions[] = {
    {.Field = "HEIF_Quality", .Caption = "Qualität", .ToolTip = "0 (klein) bis 100"},
    {.Field = "HEIF_Lossless", .Caption = "Verlustfrei"},
    {.Field = "HEIF_Speed",
     .Caption = "Geschwindigkeit",
     .ToolTip = "0 (langsam, klein) bis 9 (schnell)"},
    {.Field = "HEIF_Chroma",
     .Caption = "Farbauflösung",
     .ToolTip = "420: halbe Breite und Höhe, 422: halbe Breite, 444: volle"},
    {.Field = "HEIF_BitDepth", .Caption = "Bits je Farbwert"},
};

constexpr TIEOutputChoice kAvifOutput{.Position = 18,
                                      .Caption = "AVIF",
                                      .Word = "avif",
                                      .Extension = ".avif",
                                      .Options = kAvifOptions};
// Last in the list, so that a system without an HEVC encoder numbers the others alike.
constexpr TIEOutputChoice kHeicOutput{.Position = 19,
                                      .Caption = "HEIC",
                                      .Word = "heic",
                                      .Extension = ".heic",
                                      .Options = kHeicOptions};

constexpr TIEFormatDescriptor kFormats[] = {
    {
        .FileType = ioHEIF,
        .Read = IEReadHEIF,
        .Write = IEWriteHEIF,
        .Test = IsHEIF,
        .RegistryRank = 290,
        .FullName = "High Efficiency Image File",
        .Extensions = "HEIC;HEIF;HEICS;AVCS;HEIFS",
        .SuitableExtension = "heif",
        .MimeType = "image/heif",
        .SaveRank = 200,
        .SaveExtensions = "*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS",
        .Detect = kDetectHeif,
        .OptionPrefix = "HEIF",
        .Fields = kHeicFields,
        .Output = &kHeicOutput,
        .MultiPage = true,
        .Metadata = iemEXIF | iemICC | iemXMP,
    },
    {
        .FileType = ioAVIF,
        .Read = IEReadHEIF,
        .Write = IEWriteAVIF,
        .Test = IsAVIF,
        .RegistryRank = 306,
        .FullName = "AV1 Image File",
        .Extensions = "AVIF;AVIFS",
        .SuitableExtension = "avif",
        .MimeType = "image/avif",
        .SaveRank = 306,
        .SaveExtensions = "*.AVIF",
        .Detect = kDetectAvif,
        .OptionPrefix = "AVIF",
        .Fields = kAvifFields,
        .Output = &kAvifOutput,
        .MultiPage = true,
        .Metadata = iemEXIF | iemICC | iemXMP,
    },
};

}  // namespace

// The rows as this system's libheif serves them: HEIC is read only where it has no HEVC
// encoder (x265 is a plugin some builds lack), asked once.
std::span<const TIEFormatDescriptor> HeifFormats() {
    static const auto kServed = [] {
        std::array<TIEFormatDescriptor, std::size(kFormats)> Served;
        std::copy(std::begin(kFormats), std::end(kFormats), Served.begin());
        for (TIEFormatDescriptor& Format : Served)
            if (Format.FileType == ioHEIF && !IEHeifCanWriteHEIC()) Format.Write = nullptr;
        return Served;
    }();
    return kServed;
}

}  // namespace tessaly
