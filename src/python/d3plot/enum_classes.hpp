// Conversions of the d3plot enumerations, shared by the reader, the writers
// and the editor bindings.
#pragma once

#include "python/enums.hpp"
#include "results/d3plot/block_layout.hpp"

namespace morvik::py {

// A `StateBlock` argument: exactly a member of the class, else
// "'{}' object is not an instance of 'StateBlock'".
struct StateBlockArg {
    d3plot::StateBlock value = d3plot::StateBlock::Displacement;
};
bool from_py(PyObject* obj, StateBlockArg& out);

}  // namespace morvik::py
