// Binout values handed to Python and binout arguments taken from it: typed
// datasets as NumPy arrays of their own dtype, listings as lists of str,
// histories as arrays or dicts, entity-id selectors as int64 lists.
#pragma once

#include <cstdint>
#include <vector>

#include "python/frame.hpp"
#include "results/binout/reader.hpp"

namespace morvik::py {

// A typed dataset as an owned array of its dtype (values move in).
PyObject* typed_to_py(lsda::TypedValues&& values);
// A dataset as its array, a text dataset (type code 1) as str (UTF-8, else
// one character per byte), a directory listing as list[str].
PyObject* dataset_to_py(lsda::DatasetOrListing&& values);

// `values` as an owned float64 array of shape [rows] or [rows, cols].
PyObject* f64_array(std::vector<double>&& values, std::uint64_t rows, std::uint64_t cols, bool flat);
PyObject* i64_array(std::vector<std::int64_t>&& values);

// Entity ids to select: any sequence of int, or a 1-D NumPy array of an
// integer dtype (as lasso-python users pass them).
struct IdList {
    std::vector<std::int64_t> values;
};
bool from_py(PyObject* obj, IdList& out);

}  // namespace morvik::py
