// The line of a definition's id: findings about a definition point at the
// line that holds its id, which for a block of several records (two
// materials under one *MAT_ELASTIC, a *PART of three parts) says which one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/deck.hpp"

namespace morvik {

struct DefinitionAt {
    std::size_t file = 0;
    std::uint64_t block = 0;
    std::uint64_t record = 0;
    std::uint64_t row = 0;   // LocalDefinition::row
    std::uint64_t line = 0;  // filled by fill_definition_lines
};

// Fills `line` for each item: the line holding the id of that record (the
// block's keyword line if the id cannot be placed). Each block is walked
// once, however many of its records are asked for.
void fill_definition_lines(const DeckModel& deck, std::vector<DefinitionAt*>& items);

}  // namespace morvik
