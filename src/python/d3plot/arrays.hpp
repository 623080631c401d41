// Array arguments of the d3plot writers and editor: float32 or float64
// arrays of any shape read flat, connectivity as rows of 32-bit node
// numbers, and id lists as 32-bit values (larger values raise
// OverflowError rather than wrap).
#pragma once

#include <cstdint>
#include <vector>

#include "python/frame.hpp"
#include "results/d3plot/reals.hpp"

namespace morvik::py {

// TypeError "expected a float32 or float64 numpy array" for anything else.
struct RealArray {
    d3plot::Reals reals;
    std::vector<std::int64_t> shape;
    Ref keep;
};
bool from_py(PyObject* obj, RealArray& out);

// A two-dimensional int64 array, converted as every array argument is.
struct Int32Rows {
    std::vector<std::int32_t> values;
    std::uint64_t columns = 0;
};
bool from_py(PyObject* obj, Int32Rows& out);

// Integers given as a sequence or as a one-dimensional integer NumPy array
// (ids often come from another array). Anything else: the frame's
// "'{}' object is not an instance of 'Sequence'".
bool integers_from_py(PyObject* obj, std::vector<std::int64_t>& out);

// A sequence (or 1-D integer array) of ints.
struct Int32List {
    std::vector<std::int32_t> values;
};
bool from_py(PyObject* obj, Int32List& out);

}  // namespace morvik::py
