// Methods whose work is written in Python, in the morvik package: tables for
// pandas and Arrow, meshes for PyVista, HTML views for Jupyter. They build
// objects of optional libraries from what the native methods return, which
// is Python's work, not the core's; yet they are methods of the native
// classes (which are immutable), listed in the stubs and bound like every
// other method.
//
// The binding binds the arguments by the method's record (so a wrong call
// reads as it would for any method), then calls
// `<module>.<function>(self, **the arguments given)`; an optional argument
// left out or given as None is not passed, so the Python function's default
// applies. The module is imported on the first call.
#pragma once

#include "python/frame.hpp"

namespace morvik::py {

struct PythonMethod {
    const Params& params;
    const char* module;    // "morvik._tables"
    const char* function;  // "deck_dataframe"
};

PyObject* call_python(const PythonMethod& method, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames);

template <const PythonMethod& M>
PyObject* python_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_python(M, self, args, nargs, kwnames);
}

// The method table entry of a method written in Python.
template <const PythonMethod& M>
PyMethodDef python_method_def() {
    return M.params.method_def(MORVIK_FASTCALL(python_method<M>));
}

}  // namespace morvik::py
