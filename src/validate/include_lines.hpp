// Where a deck's include statements sit: the keyword line of the block that
// holds each one. The deck lists statements per file in block order, one per
// include block that names something, so the k-th statement of a file is
// the k-th such block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/deck.hpp"

namespace morvik {

class IncludeLines {
public:
    explicit IncludeLines(const DeckModel& deck);

    // The 1-based line of statement `index` of deck.includes (0 if the
    // statement's block cannot be found, which the deck's own reading rules
    // out).
    std::uint64_t line_of(std::size_t index);

private:
    const DeckModel& deck_;
    std::vector<std::vector<std::size_t>> blocks_;  // per file: its include blocks, once looked at
    std::vector<char> scanned_;
    std::vector<std::size_t> ordinal_;  // per statement: its position among its file's statements
};

}  // namespace morvik
