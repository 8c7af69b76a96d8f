// UTF-8 text: decoding one character at a time, validation, encoding, and the two ways text
// of unknown encoding becomes valid UTF-8 for output (tag bytes read as Latin-1, file names
// with their stray bytes escaped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly {

// The character at Text[Pos]: its code point and length in bytes. A malformed sequence (a
// stray continuation byte, a lead byte without its continuations, an overlong form, a
// surrogate, a value past U+10FFFF) gives Valid false, CodePoint U+FFFD and Length 1, so that
// decoding goes on with the next byte.
struct TUtf8Char {
    uint32_t CodePoint = 0xFFFD;
    size_t Length = 1;
    bool Valid = false;
};
TUtf8Char IEDecodeUtf8(std::string_view Text, size_t Pos);

// Whether every byte of Text belongs to a well-formed UTF-8 sequence.
bool IEIsValidUtf8(std::string_view Text);

// Appends the UTF-8 bytes of CodePoint (U+FFFD for a surrogate or a value past U+10FFFF).
void IEAppendUtf8(std::string& Out, uint32_t CodePoint);

// Text kept as it is when it is valid UTF-8; otherwise every byte read as Latin-1 (ISO
// 8859-1), as tag text of older writers usually is.
std::string IEUtf8OrLatin1(std::string_view Text);

// Text with every byte that is not part of a well-formed UTF-8 sequence written as \xNN (two
// upper-case hexadecimal digits), so that a file name of any bytes prints as valid UTF-8.
std::string IEUtf8Escaped(std::string_view Text);

}  // namespace tessaly
