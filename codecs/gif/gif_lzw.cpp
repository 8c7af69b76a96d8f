#include "codecs/gif/gif_lzw.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tessaly {

namespace {

constexpr int kMaxBits = 12;
constexpr int kMaxCodes = 1 << kMaxBits;  // 4096: the table never holds more
constexpr int kHashSize = 5003;           // prime, about 122 % of kMaxCodes
// The number of doublings of kHashSize below 65536 is 4; the hash takes the index shifted
// left by 8 - 4.
constexpr int kHashShift = 4;

// Packs codes of varying width least significant bit first.
class TCodeWriter {
  public:
    explicit TCodeWriter(std::vector<uint8_t>& Out) : fOut(Out) {}
    void Put(int Code, int Width) {
        fAccum |= uint32_t(Code) << fBits;
        fBits += Width;
        while (fBits >= 8) {
            fOut.push_back(uint8_t(fAccum & 0xFF));
            fAccum >>= 8;
            fBits -= 8;
        }
    }
    void Flush() {
        if (fBits > 0) fOut.push_back(uint8_t(fAccum & 0xFF));
        fAccum = 0;
        fBits = 0;
    }

  private:
    std::vector<uint8_t>& fOut;
    uint32_t fAccum = 0;
    int fBits = 0;
};

}  // namespace

void GIFLZWCompress(std::span<const uint8_t> Input, int InitCodeSize,
                    std::vector<uint8_t>& Output) {
    InitCodeSize = std::clamp(InitCodeSize, 2, 8);
    const int clearCode = 1 << InitCodeSize;
    const int endCode = clearCode + 1;
    int nextFree = clearCode + 2;
    int width = InitCodeSize + 1;
    int maxCode = (1 << width) - 1;
    bool clearPending = false;

    std::array<int32_t, kHashSize> keys;
    std::array<uint16_t, kHashSize> codes{};
    keys.fill(-1);
    TCodeWriter bits(Output);

    // After each code the width grows when the next free code no longer fits, or goes back
    // to the initial width after a clear code.
    auto output = [&](int Code) {
        bits.Put(Code, width);
        if (nextFree > maxCode || clearPending) {
            if (clearPending) {
                width = InitCodeSize + 1;
                maxCode = (1 << width) - 1;
                clearPending = false;
            } else {
                ++width;
                maxCode = width == kMaxBits ? kMaxCodes : (1 << width) - 1;
            }
        }
    };

    output(clearCode);
    if (Input.empty()) {
        output(endCode);
        bits.Flush();
        return;
    }
    int current = Input[0];
    for (size_t p = 1; p < Input.size(); ++p) {
        const int c = Input[p];
        const int32_t key = (int32_t(c) << kMaxBits) + current;
        int slot = (c << kHashShift) ^ current;
        if (keys[size_t(slot)] == key) {
            current = codes[size_t(slot)];
            continue;
        }
        bool found = false;
        if (keys[size_t(slot)] >= 0) {
            // Secondary probe; an empty slot (-1) or one holding the key 0 ends it.
            const int step = slot == 0 ? 1 : kHashSize - slot;
            do {
                slot -= step;
                if (slot < 0) slot += kHashSize;
                if (keys[size_t(slot)] == key) {
                    found = true;
                    break;
                }
            } while (keys[size_t(slot)] > 0);
        }
        if (found) {
            current = codes[size_t(slot)];
            continue;
        }
        output(current);
        if (nextFree < kMaxCodes) {
            codes[size_t(slot)] = uint16_t(nextFree++);
            keys[size_t(slot)] = key;
        } else {
            // The table is full: start over, announced by a clear code at the full width.
            keys.fill(-1);
            nextFree = clearCode + 2;
            clearPending = true;
            output(clearCode);
        }
        current = c;
    }
    output(current);
    output(endCode);
    bits.Flush();
}

TGIFLZWDecoder::TGIFLZWDecoder(std::span<const uint8_t> Input, int InitCodeSize)
    : fInput(Input), fInitCodeSize(InitCodeSize) {
    if (InitCodeSize < 2 || InitCodeSize > kMaxBits - 1) {
        fDone = fBad = true;
        fClearCode = fEndCode = 0;
        return;
    }
    fClearCode = 1 << InitCodeSize;
    fEndCode = fClearCode + 1;
    // Code sizes above 8 have plain codes beyond any colour table (at most 256 entries);
    // they come out as index 255.
    for (int k = 0; k < fClearCode; ++k) {
        fSuffix[k] = fFirst[k] = uint8_t(std::min(k, 255));
        fLength[k] = 1;
    }
    fNextFree = fClearCode + 2;
    fWidth = InitCodeSize + 1;
}

bool TGIFLZWDecoder::NextString() {
    for (;;) {
        while (fAccumBits < fWidth && fPos < fInput.size()) {
            fAccum |= uint32_t(fInput[fPos++]) << fAccumBits;
            fAccumBits += 8;
        }
        if (fAccumBits < fWidth) return false;  // the codes ran out without an end code
        const int code = int(fAccum & ((1u << fWidth) - 1));
        fAccum >>= fWidth;
        fAccumBits -= fWidth;

        if (code == fClearCode) {
            fNextFree = fClearCode + 2;
            fWidth = fInitCodeSize + 1;
            fPrevious = -1;
            fJustCleared = true;
            continue;
        }
        if (code == fEndCode) {
            // A clear followed at once by the end, with more data behind it, is not a
            // picture that ended: the data is damaged.
            fBad = fJustCleared && fPos < fInput.size();
            return false;
        }
        fJustCleared = false;
        int out = code;
        if (fPrevious < 0) {
            // First code of a table: a plain index (anything else counts as index 0).
            out = code < fNextFree ? code : 0;
        } else if (code < fNextFree) {
            if (fNextFree < kMaxCodes) {
                fPrefix[fNextFree] = uint16_t(fPrevious);
                fSuffix[fNextFree] = fFirst[code];
                fFirst[fNextFree] = fFirst[fPrevious];
                fLength[fNextFree] = uint16_t(fLength[fPrevious] + 1);
                ++fNextFree;
            }
        } else if (code == fNextFree && fNextFree < kMaxCodes) {
            // The string being defined by this very code: previous plus its own first index.
            fPrefix[fNextFree] = uint16_t(fPrevious);
            fSuffix[fNextFree] = fFirst[fPrevious];
            fFirst[fNextFree] = fFirst[fPrevious];
            fLength[fNextFree] = uint16_t(fLength[fPrevious] + 1);
            ++fNextFree;
        } else {
            fBad = true;
            return false;
        }
        const size_t len = fLength[out];
        int k = out;
        for (size_t i = len; i-- > 0;) {
            fString[i] = fSuffix[k];
            k = fPrefix[k];
        }
        fStringPos = 0;
        fStringEnd = len;
        if (fPrevious >= 0 && fNextFree == (1 << fWidth) && fWidth < kMaxBits) ++fWidth;
        fPrevious = out;
        return true;
    }
}

size_t TGIFLZWDecoder::Read(uint8_t* Out, size_t Count) {
    size_t done = 0;
    while (done < Count) {
        if (fStringPos == fStringEnd) {
            if (fDone || !NextString()) {
                fDone = true;
                break;
            }
        }
        const size_t n = std::min(Count - done, fStringEnd - fStringPos);
        std::memcpy(Out + done, fString + fStringPos, n);
        fStringPos += n;
        done += n;
    }
    return done;
}

bool GIFLZWDecompress(std::span<const uint8_t> Input, int InitCodeSize,
                      std::vector<uint8_t>& Output, size_t MaxOutput) {
    TGIFLZWDecoder decoder(Input, InitCodeSize);
    // In pieces, so that a large MaxOutput is not allocated ahead of what the codes give.
    constexpr size_t kPiece = size_t(1) << 16;
    while (MaxOutput > 0) {
        const size_t want = std::min(MaxOutput, kPiece);
        const size_t at = Output.size();
        Output.resize(at + want);
        const size_t got = decoder.Read(Output.data() + at, want);
        Output.resize(at + got);
        MaxOutput -= got;
        if (got < want) break;
    }
    return !decoder.Bad();
}

}  // namespace tessaly
