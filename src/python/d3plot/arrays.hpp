// Array arguments of the d3plot writers and editor: real arrays of any
// shape read flat, connectivity as rows of 32-bit node
// numbers, and id lists as 32-bit values (larger values raise
// OverflowError rather than wrap).
#pragma once

#include <cstdint>
#include <vector>

#include "python/frame.hpp"
#include "results/d3plot/reals.hpp"

namespace morvik::py {

// A NumPy array of integers or floats of any width, byte order and layout
// (float32 and float64 read as they are, others copied as float64);
// anything else: TypeError "expected a numpy array of integers or floats,
// got ...".
// Conversion keeps the array; `reals()` takes its data pointer and `shape`
// when the native work starts, after every argument has been converted: a
// later argument's conversion can run Python code that resizes this array
// (see ArrayIn). An array changed into something else raises TypeError.
struct RealArray {
    Ref keep;
    bool f64 = false;
    std::vector<std::int64_t> shape;  // filled by reals()

    d3plot::Reals reals();
};
bool from_py(PyObject* obj, RealArray& out);

// A two-dimensional array of integers of any width, converted as every
// array argument is.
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
