// Rule values across the boundary, and the enum members that name
// severities and comparisons.
#include "python/enums.hpp"
#include "python/registry.hpp"
#include "python/validate/validate_types.hpp"

namespace morvik::py {

bool rule_value_from_py(PyObject* obj, RuleValue& out) {
    // The first conversion that succeeds wins: an integer (bool and
    // __index__ included), then a float (also an int too large for 64 bits),
    // then a text.
    if (PyIndex_Check(obj)) {
        Ref index = Ref::steal(PyNumber_Index(obj));
        if (index) {
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
            if (overflow == 0 && !(v == -1 && PyErr_Occurred())) {
                out = static_cast<std::int64_t>(v);
                return true;
            }
        }
        PyErr_Clear();
    }
    if (PyFloat_Check(obj) || PyLong_Check(obj) || PyType_GetSlot(Py_TYPE(obj), Py_nb_float) != nullptr) {
        const double v = PyFloat_AsDouble(obj);
        if (!(v == -1.0 && PyErr_Occurred())) {
            out = v;
            return true;
        }
        PyErr_Clear();
    }
    if (PyUnicode_Check(obj)) {
        std::string text;
        if (!from_py(obj, text)) return false;
        out = std::move(text);
        return true;
    }
    PyErr_SetString(PyExc_ValueError, "rule value must be int, float, or str");
    return false;
}

PyObject* rule_value_to_py(const RuleValue& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return to_py(*i);
    if (const auto* f = std::get_if<double>(&value)) return to_py(*f);
    return to_py(std::get<std::string>(value));
}

PyObject* severity_to_py(Severity severity) {
    PyTypeObject* type = severity_type();
    if (!type) return nullptr;
    return enum_member(type, static_cast<std::size_t>(severity));
}

bool severity_from_py(PyObject* obj, Severity& out) {
    PyTypeObject* type = severity_type();
    std::size_t index = 0;
    if (!type || !enum_index(obj, type, index)) return false;
    out = static_cast<Severity>(index);
    return true;
}

bool cmp_from_py(PyObject* obj, Cmp& out) {
    PyTypeObject* type = cmp_type();
    std::size_t index = 0;
    if (!type || !enum_index(obj, type, index)) return false;
    out = static_cast<Cmp>(index);
    return true;
}

}  // namespace morvik::py
