// Named d3plot arrays as NumPy arrays: read-only views of the maps (with the
// D3plot as their base) where the selection allows, else fresh copies of the
// selected values; and the control words as a dict.
#pragma once

#include "python/frame.hpp"
#include "results/d3plot/array_reads.hpp"
#include "results/d3plot/database.hpp"

namespace morvik::py {

// `owner` is the D3plot object: the base of every view.
PyObject* named_array(const d3plot::Database& db, const d3plot::NamedArray& a, const d3plot::ArraySelection& sel,
                      PyObject* owner);

PyObject* header_dict(const d3plot::Database& db);

}  // namespace morvik::py
