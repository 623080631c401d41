// The parallel include byte scanner, cut into chunks of a few bytes, against
// one sequential scan of the same file: every statement once, in file order,
// whichever line a cut falls on.
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "include/include.hpp"

namespace {

// A small file of every statement shape a cut can meet: plain, lower-case,
// with comments before the name, a name continued with '+', CR LF lines,
// keyword lines that are not includes, '*' inside data lines, and no final
// line feed.
std::string random_deck(std::mt19937_64& rng, std::size_t statements) {
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    std::string out;
    for (std::size_t i = 0; i < statements; ++i) {
        const std::string name = "f" + std::to_string(i) + ".k";
        switch (pick(8)) {
            case 0: out += "*INCLUDE\n" + name + "\n"; break;
            case 1: out += "*include\n$ comment\n  " + name + "\n"; break;
            case 2: out += "*INCLUDE\n" + name.substr(0, 1) + " +\n" + name.substr(1) + "\n"; break;
            case 3: out += "*INCLUDE_TRANSFORM\r\n" + name + "\r\n   1,2\r\n"; break;
            case 4: out += "*INCLUDE_PATH\nfolder" + std::to_string(i) + "\n"; break;
            case 5: out += "*NODE\n  1 0 0 0 * x\n*\n"; break;
            case 6: out += "$ *INCLUDE\n" + name + "\n\n"; break;
            default: out += "*INCLUDE\n\n" + name + "\n"; break;  // a blank line ends the search
        }
    }
    if (pick(2)) out += "*INCLUDE\nlast.k";
    return out;
}

bool same_refs(const std::vector<morvik::IncludeRef>& a, const std::vector<morvik::IncludeRef>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].kind != b[i].kind) return false;
    return true;
}

}  // namespace

TEST(tiny_chunks_give_the_sequential_scan) {
    std::mt19937_64 rng(0x1c1c);
    const std::uint64_t decks = morvik::check::rounds(300);
    for (std::uint64_t d = 0; d < decks; ++d) {
        const std::string deck = random_deck(rng, 1 + d % 40);
        std::vector<morvik::IncludeRef> sequential;
        morvik::scan_includes_range(deck, 0, deck.size(), sequential);
        // From two chunks up to one per byte: every line start becomes a cut.
        for (std::size_t parts : {std::size_t{2}, std::size_t{3}, std::size_t{7}, deck.size() / 5 + 1, deck.size()}) {
            const auto chunked = morvik::scan_includes_bytes(deck, {.parallel_from = 0, .parts = parts});
            if (!same_refs(chunked, sequential))
                morvik::check::fail(__FILE__, __LINE__,
                                    "deck " + std::to_string(d) + " in " + std::to_string(parts) + " parts:\n" + deck);
        }
    }
}

TEST(cuts_fall_after_line_feeds_in_increasing_order) {
    const std::string deck = "*INCLUDE\na.k\n$ x\n*INCLUDE\nb.k\nno final line feed";
    for (std::size_t parts = 1; parts <= deck.size() + 2; ++parts) {
        const std::vector<std::size_t> cuts = morvik::include_scan_cuts(deck, parts);
        CHECK_EQ(cuts.front(), std::size_t{0});
        for (std::size_t i = 1; i < cuts.size(); ++i) {
            CHECK(cuts[i] > cuts[i - 1]);
            CHECK(cuts[i] < deck.size());
            CHECK_EQ(deck[cuts[i] - 1], '\n');
        }
    }
}

TEST(files_below_the_threshold_are_scanned_whole) {
    const std::string deck = "*INCLUDE\na.k\n*INCLUDE\nb.k\n";
    const auto refs = morvik::scan_includes_bytes(deck, {.parallel_from = deck.size() + 1, .parts = deck.size()});
    CHECK_EQ(refs.size(), std::size_t{2});
}
