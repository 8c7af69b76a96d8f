/*
 * Measures how far a mistyped word is from each known one and returns the nearest that is close
 * enough, calling EditDistance once per candidate.
 */
#include "app/batch/closest_word.h"

#include <algorithm>
#include <vector>

namespace tessaly {

size_t EditDistance(std::string_view A, std::string_view B) {
    // The optimal string alignment distance over three rows of the table.
    const size_t n = B.size();
    std::vector<size_t> before(n + 1), previous(n + 1), current(n + 1);
    for (size_t j = 0; j <= n; ++j) previous[j] = j;
    for (size_t i = 1; i <= A.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= n; ++j) {
            const size_t cost = A[i - 1] == B[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && A[i - 1] == B[j - 2] && A[i - 2] == B[j - 1])
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        // Rotating the rows leaves row i in previous and row i-1 in before, while current's old
        // storage is overwritten next round. After the loop previous holds row A.size(), so an
        // empty A gives B.size().
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[n];
}

std::optional<std::string> ClosestWord(std::string_view Word,
                                       std::span<const std::string> Candidates) {
    std::optional<std::string> best;
    size_t bestDistance = 0;
    for (const std::string& c : Candidates) {
        const size_t d = EditDistance(Word, c);
        const size_t shorter = std::min(Word.size(), c.size());
        const size_t allowed = std::max(Word.size(), c.size()) <= 4 ? 1 : 2;
        // An exact match is skipped, so a word already among the candidates gets no suggestion.
        // The last test drops very short words: "ab" against "a" has distance 1, which is not less
        // than 1.
        if (d == 0 || d > allowed || d >= shorter) continue;
        // Strict less keeps the first of equally near candidates.
        if (!best || d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace tessaly
