// A writer holding everything of an opened d3plot family: geometry, user
// ids, parts, titles and material types, the output flags of its control
// block, and every state with each of its named arrays, ready to be written
// again or changed first (D3plotWriter.from_d3plot).
#pragma once

#include "platform/error.hpp"
#include "results/d3plot/database.hpp"
#include "results/d3plot/writer.hpp"

namespace morvik::d3plot {

// Refused, naming the control word, for families holding data the writer
// does not write (SPH, airbags, rigid bodies and roads, ten-node solids,
// interface forces, global values past the parts' such as rigid walls) or
// arrays whose layout the reader refused: a copy never drops values.
Result<D3plotBuilder> copy_family(const Database& db);

}  // namespace morvik::d3plot
