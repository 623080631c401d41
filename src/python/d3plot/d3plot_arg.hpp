// A D3plot passed as an argument (D3plotWriter.from_d3plot): its database,
// borrowed shared while `run` reads it.
#pragma once

#include <functional>

#include "python/frame.hpp"
#include "results/d3plot/database.hpp"

namespace morvik::py {

// TypeError "'{}' object is not an instance of 'D3plot'" for anything else.
PyObject* with_d3plot(PyObject* obj, const std::function<PyObject*(const d3plot::Database&)>& run);

}  // namespace morvik::py
