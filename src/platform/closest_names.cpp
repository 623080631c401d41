#include "platform/closest_names.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace morvik {

namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::size_t name_distance(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t n = a.size(), m = b.size();
    const std::size_t gap = n > m ? n - m : m - n;
    if (gap > limit) return limit + 1;
    // Three rows of the usual table: the one before the previous is what a
    // swap of two neighbours reads. A row whose every entry is past the
    // limit ends the count, since entries never fall along a path.
    std::vector<std::size_t> before(m + 1), prev(m + 1), row(m + 1);
    for (std::size_t j = 0; j <= m; ++j) prev[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        row[0] = i;
        std::size_t best = row[0];
        for (std::size_t j = 1; j <= m; ++j) {
            const bool same = fold(a[i - 1]) == fold(b[j - 1]);
            std::size_t d = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && fold(a[i - 1]) == fold(b[j - 2]) && fold(a[i - 2]) == fold(b[j - 1]))
                d = std::min(d, before[j - 2] + 1);
            row[j] = d;
            best = std::min(best, d);
        }
        if (best > limit) return limit + 1;
        std::swap(before, prev);
        std::swap(prev, row);
    }
    return std::min(prev[m], limit + 1);
}

std::size_t typo_distance(std::string_view wanted) { return std::max<std::size_t>(2, wanted.size() / 3); }

std::vector<std::string> closest_names(std::string_view wanted, std::span<const std::string_view> candidates,
                                       std::size_t count) {
    const std::size_t limit = typo_distance(wanted);
    std::vector<std::pair<std::size_t, std::size_t>> ranked;  // (distance, position in candidates)
    std::unordered_set<std::string_view> seen;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const std::size_t d = name_distance(wanted, candidates[k], limit);
        // Rewriting every character is no mistyping: "c" does not mean "a".
        if (d >= std::max(wanted.size(), candidates[k].size())) continue;
        if (d <= limit && seen.insert(candidates[k]).second) ranked.emplace_back(d, k);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    for (std::size_t k = 0; k < ranked.size() && out.size() < count; ++k)
        out.emplace_back(candidates[ranked[k].second]);
    return out;
}

}  // namespace morvik
