// The word a user probably meant: for "did you mean --width?" after "--widht", and for
// unknown keys of a preset.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly {

// The edit distance of A and B: insertions, deletions, substitutions and swaps of two
// neighbouring characters ("widht" -> "width" is 1), each counting 1.
size_t EditDistance(std::string_view A, std::string_view B);

// The candidate nearest to Word when it is near enough to be a typing slip (a distance of
// at most 1 for words of up to 4 characters, else at most 2, and less than the length of
// either); the first of equally near ones. Nothing when none is.
std::optional<std::string> ClosestWord(std::string_view Word,
                                       std::span<const std::string> Candidates);

}  // namespace tessaly
