/*
 * Converts memory limits between text and bytes. ParseByteSize reads digits with an optional
 * binary unit letter from kUnits, and ByteSizeWord writes bytes back in the largest such unit that
 * divides them.
 */
#include "app/batch/memory_limit.h"

#include <cctype>
#include <charconv>
#include <string_view>

namespace tessaly {

namespace {

constexpr std::string_view kUnits = "KMGT";

}  // namespace

std::optional<int64_t> ParseByteSize(const std::string& Text) {
    int64_t Unit = 1;
    std::string Digits = Text;
    if (!Digits.empty()) {
        const char Suffix = char(std::toupper(static_cast<unsigned char>(Digits.back())));
        if (const size_t i = kUnits.find(Suffix); i != std::string_view::npos) {
            // K at index 0 gives 1 << 10 = 1024 and T at index 3 gives 1 << 40, so "4g" leaves
            // Unit = 1 << 30 and Digits "4".
            Unit = int64_t(1) << (10 * (i + 1));
            Digits.pop_back();
        }
    }
    int64_t N = 0;
    const auto R = std::from_chars(Digits.data(), Digits.data() + Digits.size(), N);
    if (Digits.empty() || R.ec != std::errc() || R.ptr != Digits.data() + Digits.size() || N < 1)
        return std::nullopt;
    int64_t Bytes;
    if (__builtin_mul_overflow(N, Unit, &Bytes)) return std::nullopt;
    return Bytes;
}

std::string ByteSizeWord(int64_t Bytes) {
    for (int i = int(kUnits.size()) - 1; i >= 0; --i) {
        const int64_t Unit = int64_t(1) << (10 * (i + 1));
        if (Bytes > 0 && Bytes % Unit == 0) return std::to_string(Bytes / Unit) + kUnits[size_t(i)];
    }
    return std::to_string(Bytes);
}

}  // namespace tessaly
