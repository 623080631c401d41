// A ColumnTable handed to Python as a dict of columns: numeric fields as
// owned NumPy arrays (1-D, or 2-D when a field repeats), text fields as
// lists of str. Shared by every columnar read method.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "python/frame.hpp"
#include "schema/schema.hpp"

namespace morvik::py {

// Needs the GIL. Consumes the table's buffers (numeric values move into the
// arrays without copying). Same-named fields: the later column replaces the
// earlier one at the earlier key's position, as a dict does.
PyObject* columns_to_dict(ColumnTable&& table);

// A user schema's cards as Python gives them: per card, (name, type, width,
// count) tuples.
using SchemaCards = std::vector<std::vector<std::tuple<std::string, std::string, std::uint64_t, std::uint64_t>>>;

// The schema of converted cards (the type texts checked: a ValueError
// naming the first unknown one).
Result<KeywordSchema> schema_from_cards(std::string keyword, SchemaCards&& cards, bool repeat);

}  // namespace morvik::py
