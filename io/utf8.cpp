/*
 * Decodes and encodes UTF-8 by hand, with IEDecodeUtf8 as the one validator. Validation and
 * escaping both walk the text through it, advancing by its Length, which is 1 for a bad byte, so
 * every byte is looked at exactly once.
 */
#include "io/utf8.h"

namespace tessaly {

TUtf8Char IEDecodeUtf8(std::string_view Text, size_t Pos) {
    TUtf8Char Bad;
    if (Pos >= Text.size()) return Bad;
    const uint8_t Lead = uint8_t(Text[Pos]);
    if (Lead < 0x80) return {Lead, 1, true};
    size_t Extra = 0;
    uint32_t Cp = 0;
    if ((Lead & 0xE0) == 0xC0) {
        Extra = 1, Cp = Lead & 0x1F;
    } else if ((Lead & 0xF0) == 0xE0) {
        Extra = 2, Cp = Lead & 0x0F;
    } else if ((Lead & 0xF8) == 0xF0) {
        Extra = 3, Cp = Lead & 0x07;
    } else {
        return Bad;  // a continuation byte, or 0xF8 and above
    }
    // The lead byte needs Extra more bytes inside Text, so an 0xE2 lead at the last-but-one byte
    // fails here.
    if (Pos + Extra >= Text.size()) return Bad;
    for (size_t k = 1; k <= Extra; ++k) {
        const uint8_t C = uint8_t(Text[Pos + k]);
        if ((C & 0xC0) != 0x80) return Bad;
        Cp = Cp << 6 | (C & 0x3F);
    }
    // Overlong forms decode below their length's minimum: C0 80 gives 0, which is under 0x80, and
    // is refused.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (Cp < kMin[Extra] || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) return Bad;
    return {Cp, Extra + 1, true};
}

bool IEIsValidUtf8(std::string_view Text) {
    for (size_t i = 0; i < Text.size();) {
        const TUtf8Char C = IEDecodeUtf8(Text, i);
        if (!C.Valid) return false;
        i += C.Length;
    }
    return true;
}

void IEAppendUtf8(std::string& Out, uint32_t Cp) {
    if (Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) Cp = 0xFFFD;
    if (Cp < 0x80) {
        Out += char(Cp);
    } else if (Cp < 0x800) {
        Out += char(0xC0 | (Cp >> 6));
        Out += char(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        Out += char(0xE0 | (Cp >> 12));
        Out += char(0x80 | ((Cp >> 6) & 0x3F));
        Out += char(0x80 | (Cp & 0x3F));
    } else {
        Out += char(0xF0 | (Cp >> 18));
        Out += char(0x80 | ((Cp >> 12) & 0x3F));
        Out += char(0x80 | ((Cp >> 6) & 0x3F));
        Out += char(0x80 | (Cp & 0x3F));
    }
}

std::string IEUtf8OrLatin1(std::string_view Text) {
    if (IEIsValidUtf8(Text)) return std::string(Text);
    std::string Out;
    Out.reserve(Text.size() * 2);
    // Each byte's value is its Latin-1 code point, so byte 0xE9 becomes C3 A9, and the reserve
    // allows for each byte doubling.
    for (const char C : Text) IEAppendUtf8(Out, uint8_t(C));
    return Out;
}

std::string IEUtf8Escaped(std::string_view Text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string Out;
    Out.reserve(Text.size());
    for (size_t i = 0; i < Text.size();) {
        const TUtf8Char C = IEDecodeUtf8(Text, i);
        if (C.Valid) {
            Out.append(Text.substr(i, C.Length));
        } else {
            const uint8_t B = uint8_t(Text[i]);
            Out += "\\x";
            Out += kHex[B >> 4];
            Out += kHex[B & 15];
        }
        // A bad byte has Length 1, so each stray byte gets its own escape: bytes FF 41 give \xFF
        // followed by A.
        i += C.Length;
    }
    return Out;
}

}  // namespace tessaly
