/*
 * Forwards a call to a Python function: the arguments are bound against the method's parameter
 * list, then passed by name to the function named in the method, with the receiver as its only
 * positional argument.
 */
#include "python/python_methods.hpp"

namespace morvik::py {

PyObject* call_python(const PythonMethod& method, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        Args a(method.params);
        if (!a.bind(args, nargs, kwnames)) return nullptr;
        // Imported on every call; after the first, Python returns the module already in
        // sys.modules.
        Ref module = Ref::steal(PyImport_ImportModule(method.module));
        if (!module) return nullptr;
        Ref function = Ref::steal(PyObject_GetAttrString(module.get(), method.function));
        if (!function) return nullptr;
        Ref kwargs = Ref::steal(PyDict_New());
        if (!kwargs) return nullptr;
        for (std::size_t i = 0; i < method.params.count; ++i) {
            // Parameters the caller left out are omitted, so the Python function's own defaults
            // apply.
            if (!a.present(i)) continue;
            if (PyDict_SetItemString(kwargs.get(), method.params.names[i], a.raw(i)) < 0) return nullptr;
        }
        Ref positional = Ref::steal(PyTuple_Pack(1, self));
        if (!positional) return nullptr;
        return PyObject_Call(function.get(), positional.get(), kwargs.get());
    });
}

}  // namespace morvik::py
