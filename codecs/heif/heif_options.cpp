/*
 * Reads the writer's options for one kind of file from the parameters, under the AVIF_ or HEIF_
 * prefix, and lists them as field tables. Chroma and bit depth arrive as indices into the name
 * arrays. HeifOptionsOf clamps every number and index into its range, so a value out of range
 * falls to the nearest end rather than failing.
 */
#include "codecs/heif/heif_options.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace tessaly {

namespace {
constexpr std::string_view kChromaNames[] = {"420", "422", "444"};
constexpr std::string_view kAvifDepthNames[] = {"8", "12"};
constexpr std::string_view kHeicDepthNames[] = {"8", "10", "12"};
}  // namespace

const TIOParamField kAvifFields[5] = {
    IEFamilyField<"AVIF_Quality">(iptInteger, "60", 0, 100),
    IEFamilyField<"AVIF_Lossless">(iptBoolean, "false"),
    IEFamilyField<"AVIF_Speed">(iptInteger, "6", 0, 9),
    IEFamilyField<"AVIF_Chroma">(iptEnum, "444", 0, 0, kChromaNames),
    IEFamilyField<"AVIF_BitDepth">(iptEnum, "8", 0, 0, kAvifDepthNames),
};

const TIOParamField kHeicFields[5] = {
    IEFamilyField<"HEIF_Quality">(iptInteger, "70", 0, 100),
    IEFamilyField<"HEIF_Lossless">(iptBoolean, "false"),
    IEFamilyField<"HEIF_Speed">(iptInteger, "4", 0, 9),
    IEFamilyField<"HEIF_Chroma">(iptEnum, "420", 0, 0, kChromaNames),
    IEFamilyField<"HEIF_BitDepth">(iptEnum, "8", 0, 0, kHeicDepthNames),
};

THeifOptions HeifOptionsOf(const TIOParams& Params, THeifKind Kind) {
    const bool Avif = Kind == THeifKind::AVIF;
    // Any kind but AVIF, None included, reads the HEIF_ fields.
    const std::string Prefix = Avif ? "AVIF_" : "HEIF_";
    THeifOptions O;
    O.Quality = std::clamp(Params.FormatOptionInt(Prefix + "Quality"), 0, 100);
    O.Lossless = Params.FormatOptionBool(Prefix + "Lossless");
    O.Speed = std::clamp(Params.FormatOptionInt(Prefix + "Speed"), 0, 9);
    const int Chroma = std::clamp(Params.FormatOptionInt(Prefix + "Chroma"), 0, 2);
    // The views point at string literals, so data() is a terminated C string: index 0 gives "420",
    // 2 gives "444".
    O.Chroma = kChromaNames[size_t(Chroma)].data();
    const std::span<const std::string_view> Depths =
        Avif ? std::span<const std::string_view>(kAvifDepthNames) : kHeicDepthNames;
    // The top index depends on the table: for AVIF an index of 2 clamps to 1, which is 12 bits.
    const int Depth =
        std::clamp(Params.FormatOptionInt(Prefix + "BitDepth"), 0, int(Depths.size()) - 1);
    // The number is parsed from the chosen name, so HEIC's index 1 ("10") gives 10.
    O.BitDepth = std::stoi(std::string(Depths[size_t(Depth)]));
    // Lossless coding keeps every sample only without subsampled colour planes.
    if (O.Lossless) O.Chroma = "444";
    return O;
}

}  // namespace tessaly
