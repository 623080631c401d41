// What a field write takes and gives in Python: the value's text, and the
// write's outcome.
#include "platform/numbers.hpp"
#include "python/deck/deck.hpp"

namespace morvik::py {

bool from_py(PyObject* obj, FieldText& out) {
    if (PyUnicode_Check(obj)) return from_py(obj, out.text);
    if (PyLong_Check(obj) || (!PyFloat_Check(obj) && PyObject_HasAttrString(obj, "__index__"))) {
        std::int64_t v = 0;
        if (!from_py(obj, v)) return false;
        out.text.clear();
        numbers::append_int(out.text, v);
        return true;
    }
    if (PyFloat_Check(obj) || PyObject_HasAttrString(obj, "__float__")) {
        double v = 0.0;
        if (!from_py(obj, v)) return false;
        out.text = numbers::format_compact(v);
        return true;
    }
    PyErr_SetString(PyExc_TypeError, "value must be str, int, or float");
    return false;
}

PyObject* field_write_to_py(const Result<std::optional<FieldWriteKind>>& written) {
    if (!written) return raise(written.error());
    if (!written.value()) return none();
    return to_py(*written.value() == FieldWriteKind::InPlace ? "in_place" : "reflowed");
}

}  // namespace morvik::py
