// Which of a list of names a mistyped name most likely meant, for errors that
// suggest what to write instead ("SECTON_SHELL": SECTION_SHELL).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvik {

// The edit distance of two names with ASCII case ignored: inserting,
// deleting or replacing a character, or swapping two neighbours, costs 1
// (the optimal string alignment distance). Counting stops past `limit`:
// any distance above it is reported as limit + 1.
std::size_t name_distance(std::string_view a, std::string_view b, std::size_t limit);

// The distance up to which closest_names takes a name for a mistyping of
// `wanted`: a third of its length, at least 2.
std::size_t typo_distance(std::string_view wanted);

// The names of `candidates` closest to `wanted`, at most `count`, best first
// (equal distances in candidate order, each name once), among those within
// typo_distance(wanted) that keep at least one of their characters (a short
// name is within that distance of every other short name). Empty when none
// is that close.
std::vector<std::string> closest_names(std::string_view wanted, std::span<const std::string_view> candidates,
                                       std::size_t count);

}  // namespace morvik
