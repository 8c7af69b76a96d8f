/*
 * Reads the 26-byte big-endian file header and maps render operations to four-byte blend-mode keys
 * in both directions. ReadPSDHeaderFields checks only the signature and that the bytes were there,
 * while ReadPSDHeader adds the reader's narrower limits (at most 24 channels, depth at most 16).
 * Both blend lookups search one table, so every listed operation and key round-trips.
 */
#include "codecs/psd/psd_format.h"

#include <array>
#include <utility>

namespace tessaly {

namespace {

// Keys and operations are each unique here; ielNormal is not listed and comes from the "norm" and
// unknown-key defaults below.
constexpr std::array<std::pair<TIERenderOperation, std::string_view>, 19> kBlendKeys = {{
    {ielSub, "diff"},        {ielDiv, "fdiv"},    {ielMul, "mul "},        {ielMAX, "lite"},
    {ielMIN, "dark"},        {ielScreen, "scrn"}, {ielExclusion, "smud"},  {ielOverlay, "over"},
    {ielHardLight, "hLit"},  {ielXFader, "sLit"}, {ielColorEdge, "div "},  {ielColorBurn, "idiv"},
    {ielGlow, "vLit"},       {ielEat, "pLit"},    {ielStamp, "lLit"},      {ielHue, "hue "},
    {ielSaturation, "sat "}, {ielColor, "colr"},  {ielLuminosity, "lum "},
}};

}  // namespace

bool ReadPSDHeaderFields(TIEByteReader& R, TPSDHeader& Header) {
    uint8_t Sig[4] = {};
    if (!R.Read(Sig, 4) || Sig[0] != '8' || Sig[1] != 'B' || Sig[2] != 'P' || Sig[3] != 'S')
        return false;
    Header.Version = R.U16BE();
    // Six reserved bytes between the version and the channel count.
    R.Skip(6);
    Header.Channels = R.U16BE();
    Header.Height = R.U32BE();
    Header.Width = R.U32BE();
    Header.Depth = R.U16BE();
    Header.Mode = R.U16BE();
    // The fields are read without checks in between; R.Ok() then tells whether all 26 bytes were
    // present.
    return R.Ok();
}

bool ReadPSDHeader(TIEByteReader& R, TPSDHeader& Header) {
    return ReadPSDHeaderFields(R, Header) && (Header.Version == 1 || Header.Version == 2) &&
           Header.Channels >= 1 && Header.Channels <= 24 && Header.Depth >= 1 &&
           Header.Depth <= 16 && Header.Mode >= 0 && Header.Mode <= 9;
}

std::string_view PSDBlendKey(TIERenderOperation Op) {
    for (const auto& [O, Key] : kBlendKeys)
        if (O == Op) return Key;
    return "norm";
}

TIERenderOperation PSDBlendOperation(std::string_view Key) {
    for (const auto& [O, K] : kBlendKeys)
        if (K == Key) return O;
    return ielNormal;
}

}  // namespace tessaly
