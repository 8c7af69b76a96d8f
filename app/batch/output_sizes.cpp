/*
 * Reads and checks the output sizes of a run, each written as "WxH" with an optional ":template".
 * SplitOutputSizes cuts the text into pieces and ParseOutputSize turns one piece into a
 * TOutputSize. OutputSizeText writes a size back in the same form, and CheckOutputSizes checks a
 * whole list against the run's template.
 */
#include "app/batch/output_sizes.h"

#include <charconv>
#include <map>

#include "app/batch/name_template.h"

namespace tessaly {

namespace {

// A side: digits only, at least 1, within int32_t.
std::optional<int32_t> ParseSide(std::string_view Text) {
    int32_t v = 0;
    const char* end = Text.data() + Text.size();
    // The first character must be a digit, so signs are refused before from_chars, which would
    // accept a minus; zero then fails v < 1.
    if (Text.empty() || Text.front() < '0' || Text.front() > '9') return std::nullopt;
    const auto [p, ec] = std::from_chars(Text.data(), end, v);
    if (ec != std::errc() || p != end || v < 1) return std::nullopt;
    return v;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether Text, after spaces and commas, begins with a box "WxH" that ends there or at ':'
// or ','.
bool StartsWithBox(std::string_view Text) {
    size_t i = 0;
    while (i < Text.size() && (IsSpace(Text[i]) || Text[i] == ',')) ++i;
    const size_t w = i;
    while (i < Text.size() && IsDigit(Text[i])) ++i;
    // No digits, nothing after them, or no 'x' means there is no box, so "abc" and "800" both
    // return false.
    if (i == w || i == Text.size() || (Text[i] != 'x' && Text[i] != 'X')) return false;
    const size_t h = ++i;
    while (i < Text.size() && IsDigit(Text[i])) ++i;
    if (i == h) return false;
    while (i < Text.size() && IsSpace(Text[i])) ++i;
    // "800x600", "800x600:{name}" and " ,800x600," count as boxes, but "800x600abc" does not.
    return i == Text.size() || Text[i] == ':' || Text[i] == ',';
}

std::string_view Trimmed(std::string_view Text) {
    while (!Text.empty() && IsSpace(Text.front())) Text.remove_prefix(1);
    while (!Text.empty() && IsSpace(Text.back())) Text.remove_suffix(1);
    return Text;
}

}  // namespace

std::vector<std::string> SplitOutputSizes(std::string_view Text) {
    // A comma ends a size where another size follows it, or nothing but separators.
    const auto ends = [&](size_t i) {
        const std::string_view rest = Text.substr(i + 1);
        // So in "800x600:{name},b,1024x768" the first comma stays inside the template and the
        // second comma ends the piece.
        return StartsWithBox(rest) || rest.find_first_not_of(" \t,") == std::string_view::npos;
    };
    std::vector<std::string> pieces;
    size_t start = 0;
    // Running on to i == size closes a last piece that has no trailing comma, and empty pieces
    // from repeated commas are dropped.
    for (size_t i = 0; i <= Text.size(); ++i) {
        if (i < Text.size() && !(Text[i] == ',' && ends(i))) continue;
        const std::string_view piece = Trimmed(Text.substr(start, i - start));
        if (!piece.empty()) pieces.emplace_back(piece);
        start = i + 1;
    }
    return pieces;
}

std::optional<TOutputSizeError> ParseOutputSize(std::string_view Text, TOutputSize& Size) {
    const size_t colon = Text.find(':');
    // Everything before the first colon is the box and everything after it is the template, which
    // may itself hold colons.
    const std::string_view box = Text.substr(0, colon);
    const size_t x = box.find_first_of("xX");
    if (x == std::string_view::npos) return TOutputSizeError{true, {}};
    const std::optional<int32_t> w = ParseSide(box.substr(0, x));
    const std::optional<int32_t> h = ParseSide(box.substr(x + 1));
    // A box error carries its flag set and no text, while a template error below carries the
    // checker's message.
    if (!w || !h) return TOutputSizeError{true, {}};
    TOutputSize size{*w, *h, {}};
    if (colon != std::string_view::npos) {
        size.NameTemplate = std::string(Text.substr(colon + 1));
        if (std::optional<std::string> error = CheckNameTemplate(size.NameTemplate))
            return TOutputSizeError{false, *error};
    }
    // Size is written only on success, so a failed parse leaves the caller's value unchanged.
    Size = std::move(size);
    return std::nullopt;
}

std::string OutputSizeText(const TOutputSize& Size) {
    return std::to_string(Size.Width) + "x" + std::to_string(Size.Height) +
           (Size.NameTemplate.empty() ? std::string() : ":" + Size.NameTemplate);
}

std::optional<std::string> CheckOutputSizes(const std::vector<TOutputSize>& Sizes,
                                            const std::string& RunTemplate) {
    std::map<std::string, const TOutputSize*> templates;
    for (const TOutputSize& size : Sizes) {
        const std::string text = OutputSizeText(size);
        if (size.Width < 1 || size.Height < 1) return "size must be positive: " + text;
        if (!size.NameTemplate.empty())
            if (std::optional<std::string> error = CheckNameTemplate(size.NameTemplate))
                return "size " + text + ": " + *error;
        // Two sizes named by one template without the saved size in it would give every
        // source's outputs one name.
        const std::string& name = size.NameTemplate.empty() ? RunTemplate : size.NameTemplate;
        // For example, sizes 800x600 and 400x300 with no templates and a run template "{name}"
        // both map to "{name}" and are refused, while a run template "{name}-{w}" lets both
        // through.
        const bool bySize =
            name.find("{w}") != std::string::npos || name.find("{h}") != std::string::npos;
        if (bySize) continue;
        auto [it, added] = templates.emplace(name, &size);
        if (!added)
            return "sizes " + std::to_string(it->second->Width) + "x" +
                   std::to_string(it->second->Height) + " and " + text +
                   " would give their outputs the same name: give one a template such as "
                   "{name}-small";
    }
    return std::nullopt;
}

}  // namespace tessaly
