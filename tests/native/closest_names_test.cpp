// The name distance behind "closest names" suggestions, against the plain
// full table of the same distance (no early stop), on seeded random names
// over a small alphabet (so that near names, swaps and repeats are common).
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "platform/closest_names.hpp"

namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Optimal string alignment distance over the whole table.
std::size_t reference_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && fold(a[i - 1]) == fold(b[j - 2]) && fold(a[i - 2]) == fold(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::string random_name(std::mt19937_64& rng) {
    static const char alphabet[] = "ABab_1";
    std::string s(rng() % 9, ' ');
    for (char& c : s) c = alphabet[rng() % 6];
    return s;
}

}  // namespace

TEST(distance_agrees_with_the_full_table_below_and_past_the_limit) {
    std::mt19937_64 rng(25);
    for (std::uint64_t round = 0; round < morvik::check::rounds(20000); ++round) {
        const std::string a = random_name(rng), b = random_name(rng);
        const std::size_t limit = rng() % 6;
        const std::size_t want = std::min(reference_distance(a, b), limit + 1);
        CHECK_EQ_FOR(morvik::name_distance(a, b, limit), want, "'" + a + "' '" + b + "' " + std::to_string(limit));
    }
}

TEST(distance_of_typical_mistypings) {
    CHECK_EQ(morvik::name_distance("SECTON_SHELL", "SECTION_SHELL", 5), std::size_t{1});   // a letter left out
    CHECK_EQ(morvik::name_distance("SECITON_SHELL", "SECTION_SHELL", 5), std::size_t{1});  // two letters swapped
    CHECK_EQ(morvik::name_distance("section_shell", "SECTION_SHELL", 5), std::size_t{0});  // case ignored
    CHECK_EQ(morvik::name_distance("", "PART", 9), std::size_t{4});
    CHECK_EQ(morvik::name_distance("NODE", "CONTROL_TERMINATION", 3), std::size_t{4});   // lengths alone decide
}

TEST(closest_names_ranks_within_the_typo_distance) {
    const std::vector<std::string_view> names{"SECTION_SOLID", "SECTION_SHELL", "PART", "SECTION_TSHELL",
                                              "SECTION_SHELL", "SECTION_BEAM"};
    // Best first, ties in list order, each name once, nothing beyond the distance.
    std::vector<std::string> got = morvik::closest_names("SECTON_SHELL", names, 3);
    CHECK_EQ(got.size(), std::size_t{2});
    if (got.size() == 2) {
        CHECK_EQ(got[0], std::string("SECTION_SHELL"));
        CHECK_EQ(got[1], std::string("SECTION_TSHELL"));
    }
    CHECK_EQ(morvik::closest_names("SECTON_SHELL", names, 1).size(), std::size_t{1});
    CHECK(morvik::closest_names("QQQQQQQQQQ", names, 3).empty());
    // Short names are all within two edits of each other: only those that
    // keep a character of the name asked for are offered.
    const std::vector<std::string_view> short_names{"a", "b", "ab", "XY"};
    got = morvik::closest_names("c", short_names, 3);
    CHECK_EQ(got.size(), std::size_t{0});
    got = morvik::closest_names("a", short_names, 3);
    CHECK_EQ(got.size(), std::size_t{2});
    if (got.size() == 2) CHECK_EQ(got[1], std::string("ab"));
    CHECK_EQ(morvik::typo_distance("PRT"), std::size_t{2});
    CHECK_EQ(morvik::typo_distance("SECTON_SHELL"), std::size_t{4});
}
