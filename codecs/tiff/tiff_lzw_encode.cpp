#include "codecs/tiff/tiff_lzw_encode.h"

#include <array>
#include <cstdint>

namespace tessaly {

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstFree = 258;
constexpr int kLastAssigned = 4093;  // the highest code a string gets before the table clears
constexpr int kMinBits = 9;
constexpr int kMaxBits = 12;
constexpr int kHashSize = 5003;  // prime, about 122 % of the 4096 codes
// 5003 needs 4 doublings to reach 65536, so the byte is shifted left by 8 - 4 to spread the
// keys over the table.
constexpr int kHashShift = 4;

// Packs codes of varying width most significant bit first.
class TCodeWriter {
  public:
    explicit TCodeWriter(std::vector<uint8_t>& Out) : fOut(Out) {}
    void Put(int Code, int Width) {
        fAccum = (fAccum << Width) | uint32_t(Code);
        fBits += Width;
        while (fBits >= 8) {
            fBits -= 8;
            fOut.push_back(uint8_t(fAccum >> fBits));
        }
        fAccum &= (uint32_t(1) << fBits) - 1;  // keep only the bits not yet written
    }
    // Pads the last partial byte with zero bits.
    void Flush() {
        if (fBits > 0) fOut.push_back(uint8_t(fAccum << (8 - fBits)));
        fAccum = 0;
        fBits = 0;
    }

  private:
    std::vector<uint8_t>& fOut;
    uint32_t fAccum = 0;
    int fBits = 0;
};

}  // namespace

void TIFFLZWCompress(std::span<const uint8_t> Strip, std::vector<uint8_t>& Output) {
    std::array<int32_t, kHashSize> keys;  // byte * 4096 + prefix, -1 when empty
    std::array<uint16_t, kHashSize> codes{};
    keys.fill(-1);
    int nextFree = kFirstFree;
    int width = kMinBits;
    int maxCode = (1 << width) - 1;
    bool clearPending = false;
    TCodeWriter bits(Output);

    // After each code the width goes back to 9 bits after a clear, or grows once the next
    // free code reaches the largest code of the current width. The check comes before the
    // code is assigned, which makes the change one code earlier than GIF's.
    auto emit = [&](int Code) {
        bits.Put(Code, width);
        if (clearPending) {
            width = kMinBits;
            maxCode = (1 << width) - 1;
            clearPending = false;
        } else if (nextFree >= maxCode && width < kMaxBits) {
            ++width;
            maxCode = (1 << width) - 1;
        }
    };

    emit(kClearCode);
    if (Strip.empty()) {
        emit(kEndCode);
        bits.Flush();
        return;
    }

    int prefix = Strip[0];
    for (size_t n = 1; n < Strip.size(); ++n) {
        const int c = Strip[n];
        const int32_t key = (int32_t(c) << kMaxBits) + prefix;
        int i = (c << kHashShift) ^ prefix;
        bool found = false;
        if (keys[i] == key) {
            found = true;
        } else if (keys[i] >= 0) {
            // Double hashing: the step depends on the first slot, so keys that met there part.
            const int step = i == 0 ? 1 : kHashSize - i;
            do {
                i -= step;
                if (i < 0) i += kHashSize;
                if (keys[i] == key) {
                    found = true;
                    break;
                }
            } while (keys[i] >= 0);
        }
        if (found) {
            prefix = codes[i];
            continue;
        }
        emit(prefix);
        prefix = c;
        if (nextFree > kLastAssigned) {
            keys.fill(-1);
            nextFree = kFirstFree;
            clearPending = true;
            emit(kClearCode);
        } else {
            keys[i] = key;
            codes[i] = uint16_t(nextFree++);
        }
    }
    emit(prefix);
    emit(kEndCode);
    bits.Flush();
}

}  // namespace tessaly
