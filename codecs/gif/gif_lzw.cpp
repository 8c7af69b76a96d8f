#include "codecs/gif/gif_lzw.h"

#include <algorithm>
#include <array>
#include <cstdint>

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

bool GIFLZWDecompress(std::span<const uint8_t> Input, int InitCodeSize,
                      std::vector<uint8_t>& Output, size_t MaxOutput) {
    if (InitCodeSize < 2 || InitCodeSize > kMaxBits - 1) return false;
    const int clearCode = 1 << InitCodeSize;
    const int endCode = clearCode + 1;

    // The string of code k is the string of Prefix[k] followed by Suffix[k]; First[k] is its
    // first index and Length[k] its length.
    std::array<uint16_t, kMaxCodes> prefix{};
    std::array<uint8_t, kMaxCodes> suffix{}, first{};
    std::array<uint16_t, kMaxCodes> length{};
    // Code sizes above 8 have plain codes beyond any colour table (at most 256 entries);
    // they come out as index 255.
    for (int k = 0; k < clearCode; ++k) {
        suffix[size_t(k)] = first[size_t(k)] = uint8_t(std::min(k, 255));
        length[size_t(k)] = 1;
    }

    const size_t limit =
        MaxOutput > SIZE_MAX - Output.size() ? SIZE_MAX : Output.size() + MaxOutput;
    std::array<uint8_t, kMaxCodes> scratch;
    // Appends the string of Code, dropping what would pass MaxOutput.
    auto emit = [&](int Code) {
        const size_t len = length[size_t(Code)];
        const size_t room = limit > Output.size() ? limit - Output.size() : 0;
        uint8_t* dst = scratch.data();
        int k = Code;
        for (size_t i = len; i-- > 0;) {
            dst[i] = suffix[size_t(k)];
            k = prefix[size_t(k)];
        }
        Output.insert(Output.end(), dst, dst + std::min(len, room));
    };

    int nextFree = clearCode + 2;
    int width = InitCodeSize + 1;
    int previous = -1;  // none: the next code starts a new table
    bool justCleared = false;
    uint32_t accum = 0;
    int accumBits = 0;
    size_t pos = 0;
    while (Output.size() < limit) {
        while (accumBits < width && pos < Input.size()) {
            accum |= uint32_t(Input[pos++]) << accumBits;
            accumBits += 8;
        }
        if (accumBits < width) return true;  // the codes ran out without an end code
        const int code = int(accum & ((1u << width) - 1));
        accum >>= width;
        accumBits -= width;

        if (code == clearCode) {
            nextFree = clearCode + 2;
            width = InitCodeSize + 1;
            previous = -1;
            justCleared = true;
            continue;
        }
        if (code == endCode) {
            // A clear followed at once by the end, with more data behind it, is not a
            // picture that ended: the data is damaged.
            return !(justCleared && pos < Input.size());
        }
        justCleared = false;
        if (previous < 0) {
            // First code of a table: a plain index (anything else counts as index 0).
            const int literal = code < nextFree ? code : 0;
            emit(literal);
            previous = literal;
            continue;
        }
        if (code < nextFree) {
            emit(code);
            if (nextFree < kMaxCodes) {
                prefix[size_t(nextFree)] = uint16_t(previous);
                suffix[size_t(nextFree)] = first[size_t(code)];
                first[size_t(nextFree)] = first[size_t(previous)];
                length[size_t(nextFree)] = uint16_t(length[size_t(previous)] + 1);
                ++nextFree;
            }
        } else if (code == nextFree && nextFree < kMaxCodes) {
            // The string being defined by this very code: previous plus its own first index.
            prefix[size_t(nextFree)] = uint16_t(previous);
            suffix[size_t(nextFree)] = first[size_t(previous)];
            first[size_t(nextFree)] = first[size_t(previous)];
            length[size_t(nextFree)] = uint16_t(length[size_t(previous)] + 1);
            ++nextFree;
            emit(code);
        } else {
            return false;
        }
        previous = code;
        if (nextFree == (1 << width) && width < kMaxBits) ++width;
    }
    return true;
}

}  // namespace tessaly
