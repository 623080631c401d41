// The bulk read of keywords whose records are a fixed group of card lines
// (one line per node, one or a few per element, every repeating user schema):
// many bodies cut into line-aligned chunks and read on the worker pool.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "schema/card_reader.hpp"
#include "schema/schema.hpp"

namespace morvik::columnar {

// The lines of one record: line k of a group is read with lines[k].
struct GroupLayout {
    std::vector<const CardPlan*> lines;
};

// A block body and the layout its records have (the plans already chosen
// for the block's card format).
struct GroupBody {
    std::string_view text;
    const GroupLayout* layout;
};

struct GroupReadOptions {
    // A trailing group with fewer lines than the layout: a record whose
    // missing cards take their defaults (true), or no record (false).
    bool keep_partial = false;
    // Chunks are at least this many bytes: small inputs stay one task.
    std::size_t min_chunk_bytes = 262144;
    // Threads the read is planned for; 0: the pool's (its workers and the
    // caller). With one, numeric columns are read without a count first.
    std::size_t threads = 0;
};

// Appends the records of every body, in order, to `cols` (one column per
// field of the plans, kinds and counts set). The result is the same as a
// serial walk line by line, value for value.
void read_fixed_groups(const std::vector<GroupBody>& bodies, std::vector<Column>& cols,
                       const GroupReadOptions& options);

}  // namespace morvik::columnar
