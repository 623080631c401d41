// `_signatures()`: every callable's signature record as plain data, so that
// the test of the type stubs compares them with what the bindings declare
// (names, defaults, annotations) rather than with hand-kept copies.
#include "python/registry.hpp"

namespace morvik::py {
namespace {

PyObject* param_tuple(const Param& p) {
    Ref name = Ref::steal(to_py(p.name));
    Ref annotation = Ref::steal(to_py(p.annotation));
    Ref fallback = Ref::steal(p.default_value ? to_py(p.default_value) : none());
    if (!name || !annotation || !fallback) return nullptr;
    return PyTuple_Pack(3, name.get(), annotation.get(), fallback.get());
}

PyObject* kind_text(Params::Kind kind) {
    switch (kind) {
        case Params::Kind::Function: return to_py("function");
        case Params::Kind::Method: return to_py("method");
        case Params::Kind::Constructor: return to_py("constructor");
        case Params::Kind::Static: return to_py("staticmethod");
    }
    return to_py("");
}

const Params signatures_params{
    "_signatures", {}, "list[tuple[str, str, list[tuple[str, str, str | None]], str]]",
    "Every binding's signature record as `(qualname, kind, params, returns)`, `params` being "
    "`(name, annotation, default)` triples with the default as a Python expression or None."};

PyObject* signatures(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_function(
        signatures_params, args, nargs, kwnames, [](Args&) { return true; },
        []() -> PyObject* {
            const std::vector<const Params*>& all = Params::all();
            return list_of(all.size(), [&](std::size_t i) -> PyObject* {
                const Params& r = *all[i];
                Ref qualname = Ref::steal(to_py(r.qualname));
                Ref kind = Ref::steal(kind_text(r.kind));
                Ref params = Ref::steal(list_of(r.count, [&](std::size_t k) { return param_tuple(r.params()[k]); }));
                Ref returns = Ref::steal(to_py(r.returns));
                if (!qualname || !kind || !params || !returns) return nullptr;
                return PyTuple_Pack(4, qualname.get(), kind.get(), params.get(), returns.get());
            });
        });
}

}  // namespace

PyMethodDef signatures_def = signatures_params.method_def(MORVIK_FASTCALL(signatures));

}  // namespace morvik::py
