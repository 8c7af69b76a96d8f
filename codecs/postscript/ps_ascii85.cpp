/*
 * Append gathers bytes in fPending and passes each full four-byte group to Group, which writes its
 * base-85 digits and breaks long lines. Finish flushes a partial group and writes the end marker.
 * Appending after Finish starts a new run on the same string, as CodeChannelRuns does for each
 * channel.
 */
#include "codecs/postscript/ps_ascii85.h"

namespace tessaly {

void TIEAscii85Encoder::Group(uint32_t Value, int Bytes) {
    if (Bytes == 4 && Value == 0) {
        fOut += 'z';
        ++fLineLength, ++fCount;
    } else {
        char digits[5];
        // Digits fill from the most significant end; for example, the group 0x00000001 gives
        // "!!!!\"".
        for (int i = 4; i >= 0; --i) {
            digits[i] = char('!' + Value % 85);
            Value /= 85;
        }
        // A group of n bytes keeps the first n + 1 digits.
        fOut.append(digits, size_t(Bytes) + 1);
        fLineLength += Bytes + 1;
        fCount += Bytes + 1;
    }
    // The check follows the group, so a line can reach 79 characters before its break.
    if (fLineLength > 74) {
        fOut += "\r\n";
        fLineLength = 0;
    }
}

void TIEAscii85Encoder::Append(std::span<const uint8_t> Data) {
    for (uint8_t b : Data) {
        fPending[fPendingCount++] = b;
        if (fPendingCount == 4) {
            Group(uint32_t(fPending[0]) << 24 | uint32_t(fPending[1]) << 16 |
                      uint32_t(fPending[2]) << 8 | fPending[3],
                  4);
            fPendingCount = 0;
        }
    }
}

void TIEAscii85Encoder::Finish() {
    if (fPendingCount > 0) {
        uint32_t v = 0;
        // Missing bytes are padded with zeros at the low end: 0xAB 0xCD gives 0xABCD0000 and three
        // characters.
        for (int i = 0; i < 4; ++i) v = v << 8 | (i < fPendingCount ? fPending[i] : 0);
        Group(v, fPendingCount);
        fPendingCount = 0;
    }
    fOut += "~>\r\n";
    fLineLength = 0;
}

}  // namespace tessaly
