#include "app/batch/byte_limit.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "io/codec_table.h"
#include "io/params.h"
#include "io/picture_io.h"
#include "io/stream.h"

namespace tessaly {

namespace {

constexpr int kLowestQuality = 1;
constexpr int kHighestQuality = 100;

// A family names its lossy quality option <prefix>_Quality (JPEG_Quality, WEBP_Quality,
// JXL_Quality, J2000_Quality: 1 smallest file, 100 best picture), and the options that would
// make the quality not decide the size <prefix>_Lossless and <prefix>_RecompressJPEG (a JPEG
// repacked as it is); the search turns those off.
struct TQualityOption {
    std::string Field;  // empty: the format has none
    std::vector<std::string> Off;
};

TQualityOption QualityOptionOf(int FileType) {
    TQualityOption option;
    const TIEFormatDescriptor* format = IEFindCodec(FileType);
    if (!format || format->OptionPrefix.empty()) return option;
    const std::string prefix(format->OptionPrefix);
    TIOParams probe;
    std::string error;
    if (probe.SetFieldText(prefix + "_Quality", "50", error)) option.Field = prefix + "_Quality";
    for (const char* name : {"_Lossless", "_RecompressJPEG"})
        if (probe.SetFieldText(prefix + name, "false", error)) option.Off.push_back(prefix + name);
    return option;
}

// Codes the picture at Quality (when the format has a quality option); nothing when the
// writer fails.
std::optional<std::vector<uint8_t>> EncodeAt(TPictureIO& IO, int FileType,
                                             const TQualityOption& Option, int Quality) {
    if (!Option.Field.empty()) {
        std::string error;
        IO.Params().SetFieldText(Option.Field, std::to_string(Quality), error);
    }
    TIEMemoryStream memory;
    if (!IO.SaveToStream(memory, FileType) || IO.Aborting()) return std::nullopt;
    return std::move(memory.Data());
}

}  // namespace

TByteLimitResult EncodeWithinLimit(TPictureIO& IO, int FileType, int64_t Limit) {
    TByteLimitResult result;
    const TQualityOption option = QualityOptionOf(FileType);
    const bool hasQuality = !option.Field.empty();
    for (const std::string& off : option.Off) {
        std::string error;
        IO.Params().SetFieldText(off, "false", error);
    }
    const auto fail = [&] {
        result.Error = IO.AbortReason().empty() ? "the writer failed" : IO.AbortReason();
        return result;
    };
    const auto fits = [&](const std::vector<uint8_t>& Bytes) {
        return int64_t(Bytes.size()) <= Limit;
    };

    // The best quality first: it often fits, and then no search is needed.
    std::optional<std::vector<uint8_t>> best =
        EncodeAt(IO, FileType, option, kHighestQuality);
    if (!best) return fail();
    if (fits(*best) || !hasQuality) {
        result.Quality = hasQuality ? kHighestQuality : 0;
        if (fits(*best))
            result.Bytes = std::move(*best);
        else
            result.Needed = int64_t(best->size());
        return result;
    }
    std::optional<std::vector<uint8_t>> low = EncodeAt(IO, FileType, option, kLowestQuality);
    if (!low) return fail();
    if (!fits(*low)) {
        result.Quality = kLowestQuality;
        result.Needed = int64_t(low->size());
        return result;
    }
    // Bisection keeping "Fitting fits, Over does not": it ends with two neighbouring
    // qualities, the lower fitting and the higher over the limit, whatever the sizes between.
    int fitting = kLowestQuality, over = kHighestQuality;
    std::vector<uint8_t> kept = std::move(*low);
    while (over - fitting > 1) {
        const int middle = fitting + (over - fitting) / 2;
        std::optional<std::vector<uint8_t>> bytes = EncodeAt(IO, FileType, option, middle);
        if (!bytes) return fail();
        if (fits(*bytes)) {
            fitting = middle;
            kept = std::move(*bytes);
        } else {
            over = middle;
        }
    }
    // The parameters say the quality saved, as the file does.
    std::string error;
    IO.Params().SetFieldText(option.Field, std::to_string(fitting), error);
    result.Quality = fitting;
    result.Bytes = std::move(kept);
    return result;
}

std::string ByteSizeText(int64_t Bytes) {
    char buf[48];
    if (Bytes < 1024) {
        std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(Bytes));
        return buf;
    }
    const bool mega = Bytes >= 1024 * 1024;
    // Rounded up to a tenth, so a size just over a limit never reads as the limit.
    const double value =
        std::ceil(double(Bytes) / (mega ? 1024.0 * 1024.0 : 1024.0) * 10.0) / 10.0;
    const char* unit = mega ? "MB" : "KB";
    if (std::floor(value) == value)
        std::snprintf(buf, sizeof buf, "%.0f %s", value, unit);
    else
        std::snprintf(buf, sizeof buf, "%.1f %s", value, unit);
    return buf;
}

std::optional<int64_t> ParseByteCount(const std::string& Text) {
    std::string digits = Text;
    int64_t unit = 1;
    if (!digits.empty()) {
        const char last = digits.back();
        if (last == 'k' || last == 'K') unit = 1024;
        if (last == 'm' || last == 'M') unit = 1024 * 1024;
        if (unit > 1) digits.pop_back();
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                       [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    int64_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    if (n > INT64_MAX / unit) return std::nullopt;
    return n * unit;
}

std::optional<std::string> ParseByteLimit(const std::string& Text, int64_t& Bytes) {
    const std::optional<int64_t> n = ParseByteCount(Text);
    if (!n) return "needs a byte count such as 40000, 500k or 2M, got: " + Text;
    if (*n < 1) return "must be at least 1, got: " + Text;
    Bytes = *n;
    return std::nullopt;
}

std::string ByteLimitFailure(const TByteLimitResult& Result, int64_t Limit) {
    std::string text = "needs " + ByteSizeText(Result.Needed);
    if (Result.Quality > 0) text += " at quality " + std::to_string(Result.Quality);
    return text + ", limit " + ByteSizeText(Limit);
}

}  // namespace tessaly
