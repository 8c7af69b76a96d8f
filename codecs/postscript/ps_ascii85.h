// ASCII85 (base 85 in printable characters) as PostScript's ASCII85Decode filter reads it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tessaly {

// Encodes bytes into ASCII85 text appended to an outside string. Groups of four bytes give
// five characters ("z" for four zero bytes); after a group, a carriage return and line feed
// follow once more than 74 characters stand on the line. Finish encodes the last partial
// group (n bytes give n + 1 characters, never "z") and writes the end marker "~>" with a
// line break.
class TIEAscii85Encoder {
  public:
    explicit TIEAscii85Encoder(std::string& Out) : fOut(Out) {}
    void Append(std::span<const uint8_t> Data);
    void Finish();
    // Characters made from data groups so far (line breaks and the end marker not counted).
    int64_t CharCount() const { return fCount; }

  private:
    void Group(uint32_t Value, int Bytes);
    std::string& fOut;
    uint8_t fPending[4] = {};
    int fPendingCount = 0;
    int fLineLength = 0;
    int64_t fCount = 0;
};

}  // namespace tessaly
