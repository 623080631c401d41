// Pickling of the validation classes: each `__reduce__` names this module's
// `_unpickle` with the class and a tuple of plain values, so that rules and
// reports travel between processes and machines and are rebuilt there by the
// same constructors.
#include "python/registry.hpp"
#include "python/validate/validate_types.hpp"

namespace morvik::py {
namespace {

const Params unpickle_params{"_unpickle",
                             {{"kind", "str"}, {"state", "tuple[object, ...]"}},
                             "Rule | Predicate | Finding | Report",
                             "Rebuild a pickled Rule, Predicate, Finding or Report from its state."};

PyObject* rebuild_predicate(PyObject* state) {
    const char* node = nullptr;
    PyObject* rest = nullptr;
    if (!PyTuple_Check(state) || PyTuple_Size(state) < 2) return raise(ErrorKind::Type, "bad Predicate state");
    Ref head = Ref::steal(PyTuple_GetSlice(state, 0, 1));
    if (!head || !PyArg_ParseTuple(head.get(), "s:Predicate state", &node)) return nullptr;
    const std::string_view kind(node);
    if (kind == "field") {
        PyObject *name = nullptr, *value = nullptr;
        unsigned cmp = 0;
        if (!PyArg_ParseTuple(state, "sUIO:Predicate state", &node, &name, &cmp, &value)) return nullptr;
        std::string field;
        RuleValue v;
        if (cmp > 5) return raise(ErrorKind::Usage, "comparison out of range in a pickled Predicate");
        if (!from_py(name, field) || !rule_value_from_py(value, v)) return nullptr;
        return wrap_predicate(Predicate::field(std::move(field), static_cast<Cmp>(cmp), std::move(v)));
    }
    if (!PyArg_ParseTuple(state, "sO:Predicate state", &node, &rest)) return nullptr;
    if (kind == "not") {
        Predicate child = Predicate::all({});
        if (!predicate_from_py(rest, child)) return nullptr;
        if (auto fits = Predicate::nesting({&child, 1}); !fits) return raise(fits.error());
        return wrap_predicate(Predicate::negate(std::move(child)));
    }
    if (kind == "all" || kind == "any") {
        if (!check_sequence(rest)) return nullptr;
        const Py_ssize_t n = PySequence_Size(rest);
        if (n < 0) return nullptr;
        std::vector<Predicate> children;
        for (Py_ssize_t i = 0; i < n; ++i) {
            Ref item = sequence_item(rest, i, n);
            Predicate p = Predicate::all({});
            if (!item || !predicate_from_py(item.get(), p)) return nullptr;
            children.push_back(std::move(p));
        }
        if (auto fits = Predicate::nesting(children); !fits) return raise(fits.error());
        return wrap_predicate(kind == "all" ? Predicate::all(std::move(children)) : Predicate::any(std::move(children)));
    }
    return raise(ErrorKind::Usage, "unknown node in a pickled Predicate: " + std::string(kind));
}

PyObject* unpickle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string kind;
    PyObject* state = nullptr;
    return call_function(
        unpickle_params, args, nargs, kwnames,
        [&](Args& a) {
            if (!a.get(0, kind)) return false;
            state = a.raw(1);
            if (PyTuple_Check(state)) return true;
            raise_not_instance(state, "tuple");
            a.note(1);
            return false;
        },
        [&]() -> PyObject* {
            if (kind == "Rule") return rebuild_rule(state);
            if (kind == "Predicate") return rebuild_predicate(state);
            if (kind == "Finding") return rebuild_finding(state);
            if (kind == "Report") return rebuild_report(state);
            return raise(ErrorKind::Usage, "nothing to unpickle as '" + kind + "'");
        });
}

}  // namespace

PyMethodDef unpickle_def = unpickle_params.method_def(MORVIK_FASTCALL(unpickle));

PyObject* unpickle_call(const char* kind, PyObject* state) {
    // The function as the module holds it, so that pickle finds it again by
    // its module and name.
    Ref module = Ref::steal(PyImport_ImportModule("_morvik"));
    if (!module) return nullptr;
    Ref fn = Ref::steal(PyObject_GetAttrString(module.get(), "_unpickle"));
    if (!fn) return nullptr;
    return Py_BuildValue("(O(sO))", fn.get(), kind, state);
}

}  // namespace morvik::py
