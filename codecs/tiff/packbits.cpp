/*
 * Codes byte rows with PackBits and decodes them back. The encoder scans each position for a run,
 * keeping short runs in a pending literal that is flushed when a run of four or more starts, when
 * it reaches 128 bytes, or at the row's end. The decoder clamps every code to what is left of both
 * source and destination.
 */
#include "codecs/tiff/packbits.h"

#include <algorithm>
#include <cstring>

namespace tessaly {

namespace {

constexpr size_t kMaxRun = 128;

// Caller keeps To - From at most 128, so the count byte fits: 128 bytes give 127.
void PutLiteral(std::span<const uint8_t> Row, size_t From, size_t To, std::vector<uint8_t>& Out) {
    if (To <= From) return;
    Out.push_back(uint8_t(To - From - 1));
    Out.insert(Out.end(), Row.begin() + ptrdiff_t(From), Row.begin() + ptrdiff_t(To));
}

}  // namespace

size_t PackBitsEncodeRow(std::span<const uint8_t> Row, std::vector<uint8_t>& Out) {
    const size_t Before = Out.size();
    const size_t Count = Row.size();
    size_t LiteralStart = 0;
    size_t Pos = 0;
    while (Pos < Count) {
        // Limit caps one repeat code at 128 bytes; a longer run continues as a new code on the
        // next pass.
        const size_t Limit = std::min(Count, Pos + kMaxRun);
        size_t RunEnd = Pos + 1;
        while (RunEnd < Limit && Row[RunEnd] == Row[Pos]) ++RunEnd;
        const size_t Run = RunEnd - Pos;
        // Runs of 1 to 3 only move Pos by one, so the other bytes of that run are looked at again.
        if (Run < 4) {
            // Equality is enough because Pos grows by one at a time inside a literal.
            if (Pos - LiteralStart == kMaxRun) {
                // The pending literal is full: write it and look at the same byte again.
                PutLiteral(Row, LiteralStart, Pos, Out);
                LiteralStart = Pos;
            } else {
                ++Pos;
            }
        } else {
            PutLiteral(Row, LiteralStart, Pos, Out);
            // For a run of 5 this stores 1 - 5 = -4 as 0xFC, which the decoder reads as int8_t -4
            // and repeats 1 - (-4) = 5 times.
            Out.push_back(uint8_t(1 - int(Run)));
            Out.push_back(Row[Pos]);
            Pos = RunEnd;
            LiteralStart = Pos;
        }
    }
    PutLiteral(Row, LiteralStart, Count, Out);
    return Out.size() - Before;
}

TPackBitsDecoded PackBitsDecode(std::span<const uint8_t> Source, std::span<uint8_t> Dest) {
    size_t In = 0;
    size_t OutPos = 0;
    const size_t InEnd = Source.size();
    const size_t OutEnd = Dest.size();
    while (OutPos < OutEnd && In < InEnd) {
        const int Header = int8_t(Source[In++]);
        if (Header >= 0) {
            const size_t Length = size_t(Header) + 1;
            const size_t Available = std::min(Length, InEnd - In);
            const size_t Copied = std::min(Available, OutEnd - OutPos);
            std::memcpy(Dest.data() + OutPos, Source.data() + In, Copied);
            OutPos += Copied;
            // In moves by Available, not Copied, so a literal cut at Dest's end still counts
            // whole.
            In += Available;
        } else if (Header != -128) {
            if (In >= InEnd) break;  // the repeat code lost its byte
            const size_t Length = size_t(1 - Header);
            const size_t Filled = std::min(Length, OutEnd - OutPos);
            std::memset(Dest.data() + OutPos, Source[In++], Filled);
            OutPos += Filled;
        }
    }
    return {In, OutPos};
}

}  // namespace tessaly
