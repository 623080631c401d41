// Enum classes (StateBlock, Cmp, Severity, ...): each member is one instance
// made at type creation and stored as a class attribute, so identity holds
// (`Cmp.Eq is Cmp.Eq`). Common behaviour: repr "Class.Member", int() gives the
// declaration position, == / != against members and integers, no ordering.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "python/frame.hpp"

namespace morvik::py {

struct EnumSpec {
    const char* name;  // class name without the module
    const char* doc;
    std::vector<const char*> members;  // in declaration order
};

// Creates the type and its members on first use.
PyTypeObject* enum_type(EnumSpec& enum_spec, PyTypeObject*& cache);

// A new reference to member `index` of an enum type.
PyObject* enum_member(PyTypeObject* type, std::size_t index);

// Accepts exactly a member of `type`; else "'{}' object is not an instance of '{}'".
bool enum_index(PyObject* obj, PyTypeObject* type, std::size_t& index);

}  // namespace morvik::py
