// Several sizes of each picture in one run: "WxH[:TEMPLATE]" as the command line's --size,
// a preset's "sizes" and the window's further sizes write it, read and checked in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// One of several sizes of each picture: the size rule's target box, and the template its
// outputs are named by (empty: the run's name template, or the naming rule without one).
struct TOutputSize {
    int32_t Width = 0;
    int32_t Height = 0;
    std::string NameTemplate;
    bool operator==(const TOutputSize&) const = default;
};

// Why a text is not a size: it is not "WxH[:TEMPLATE]" with two whole numbers of at least
// 1 (BadForm), or its template cannot be used (TemplateError says why).
struct TOutputSizeError {
    bool BadForm = false;
    std::string TemplateError;
};

// "1600x1200" or "320x240:{name}-thumb" ("X" too) -> the size, or why not.
std::optional<TOutputSizeError> ParseOutputSize(std::string_view Text, TOutputSize& Size);

// A list of sizes as one line, "320x240:{name}-klein, 800x600", into its sizes' texts, each
// trimmed, empty ones left out. A comma separates two sizes only where a size ("800x600")
// follows it, so a template may hold commas: "320x240:{name},klein, 800x600" is two sizes.
std::vector<std::string> SplitOutputSizes(std::string_view Text);

// The size as ParseOutputSize reads it: "320x240:{name}-thumb", "1600x1200".
std::string OutputSizeText(const TOutputSize& Size);

// Checks a run's sizes together, RunTemplate being the run's name template (empty: the
// naming rule): each box at least 1 x 1, each template usable, and no two sizes that would
// give every source's outputs one name (the same template, or none, without {w} or {h}).
// Returns the message of the first problem.
std::optional<std::string> CheckOutputSizes(const std::vector<TOutputSize>& Sizes,
                                            const std::string& RunTemplate);

}  // namespace tessaly
