// A ColumnTable handed to Python as a dict of columns: numeric fields as
// owned NumPy arrays (1-D, or 2-D when a field repeats), text fields as
// lists of str. Shared by every columnar read method.
#pragma once

#include "python/frame.hpp"
#include "schema/schema.hpp"

namespace morvik::py {

// Needs the GIL. Consumes the table's buffers (numeric values move into the
// arrays without copying). Same-named fields: the later column replaces the
// earlier one at the earlier key's position, as a dict does.
PyObject* columns_to_dict(ColumnTable&& table);

}  // namespace morvik::py
