// Predicate: a boolean tree over card fields, built in Python from four
// static constructors and evaluated natively by the rules.
#include "python/registry.hpp"
#include "python/validate/validate_types.hpp"

namespace morvik::py {
namespace {

using State = PredicateState;

const Params field_params{"Predicate.field",
                          {{"field", "str"}, {"cmp", "Cmp"}, {"value", "int | float | str"}},
                          "Predicate",
                          "`field <cmp> value`.",
                          Params::Kind::Static};
#define MORVIK_NESTING_DOC "Predicates nest at most 100 levels deep (ValueError beyond)."
static_assert(Predicate::kMaxDepth == 100, "the docstrings name the limit");
const Params all_params{"Predicate.all_", {{"preds", "Sequence[Predicate]"}}, "Predicate",
                        "All sub-predicates must hold (logical AND). " MORVIK_NESTING_DOC, Params::Kind::Static};
const Params any_params{"Predicate.any_", {{"preds", "Sequence[Predicate]"}}, "Predicate",
                        "Any sub-predicate holds (logical OR). " MORVIK_NESTING_DOC, Params::Kind::Static};
const Params not_params{"Predicate.not_", {{"pred", "Predicate"}}, "Predicate", "Negation. " MORVIK_NESTING_DOC,
                        Params::Kind::Static};

bool predicates_from_py(PyObject* obj, std::vector<Predicate>& out) {
    if (!check_sequence(obj)) return false;
    const Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) return false;
    out.clear();
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = sequence_item(obj, i, n);
        if (!item) return false;
        Predicate p = Predicate::all({});
        if (!predicate_from_py(item.get(), p)) return false;
        out.push_back(std::move(p));
    }
    return true;
}

PyObject* field(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string name;
    Cmp cmp = Cmp::Eq;
    RuleValue value;
    return call_function(
        field_params, args, nargs, kwnames,
        [&](Args& a) {
            if (!a.get(0, name)) return false;
            if (!cmp_from_py(a.raw(1), cmp)) {
                a.note(1);
                return false;
            }
            if (!rule_value_from_py(a.raw(2), value)) {
                a.note(2);
                return false;
            }
            return true;
        },
        [&]() { return wrap_predicate(Predicate::field(std::move(name), cmp, std::move(value))); });
}

template <Predicate (*Make)(std::vector<Predicate>)>
PyObject* combine(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::vector<Predicate> children;
    return call_function(
        params, args, nargs, kwnames,
        [&](Args& a) {
            if (predicates_from_py(a.raw(0), children)) return true;
            a.note(0);
            return false;
        },
        [&]() -> PyObject* {
            if (auto fits = Predicate::nesting(children); !fits) return raise(fits.error());
            return wrap_predicate(Make(std::move(children)));
        });
}

PyObject* all(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return combine<&Predicate::all>(all_params, args, nargs, kwnames);
}

PyObject* any(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return combine<&Predicate::any>(any_params, args, nargs, kwnames);
}

PyObject* negate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Predicate child = Predicate::all({});
    return call_function(
        not_params, args, nargs, kwnames,
        [&](Args& a) {
            if (predicate_from_py(a.raw(0), child)) return true;
            a.note(0);
            return false;
        },
        [&]() -> PyObject* {
            if (auto fits = Predicate::nesting({&child, 1}); !fits) return raise(fits.error());
            return wrap_predicate(Predicate::negate(std::move(child)));
        });
}

PyObject* repr(PyObject* self) {
    return call_noargs<State>(self, Borrow::Shared,
                              [](State& s) { return to_py("Predicate(" + s.predicate.display() + ")"); });
}

// Pickled as its node and payload; `_unpickle` rebuilds it through the same
// constructors.
PyObject* reduce(PyObject* self, PyObject*) {
    return call_noargs<State>(self, Borrow::Shared, [](State& s) -> PyObject* {
        const Predicate& p = s.predicate;
        Ref state;
        switch (p.node()) {
            case Predicate::Node::Field: {
                Ref value = Ref::steal(rule_value_to_py(p.value()));
                if (!value) return nullptr;
                state = Ref::steal(Py_BuildValue("(sNIO)", "field", to_py(p.field_name()),
                                                 static_cast<unsigned>(p.cmp()), value.get()));
                break;
            }
            case Predicate::Node::All:
            case Predicate::Node::Any: {
                Ref children = Ref::steal(list_of(p.children().size(), [&](std::size_t i) {
                    return wrap_predicate(p.children()[i]);
                }));
                if (!children) return nullptr;
                state = Ref::steal(
                    Py_BuildValue("(sO)", p.node() == Predicate::Node::All ? "all" : "any", children.get()));
                break;
            }
            case Predicate::Node::Not:
                state = Ref::steal(Py_BuildValue("(sN)", "not", wrap_predicate(p.children().front())));
                break;
        }
        if (!state) return nullptr;
        return unpickle_call("Predicate", state.get());
    });
}

PyMethodDef methods[] = {
    field_params.method_def(MORVIK_FASTCALL(field)),
    all_params.method_def(MORVIK_FASTCALL(all)),
    any_params.method_def(MORVIK_FASTCALL(any)),
    not_params.method_def(MORVIK_FASTCALL(negate)),
    {"__reduce__", reduce, METH_NOARGS, "Pickling support."},
    {nullptr, nullptr, 0, nullptr},
};

ClassSpec class_spec{
    "Predicate",
    "A boolean predicate tree over card fields (\"tier 2\"), evaluated natively.",
    methods,
    nullptr,
    repr,
};
PyTypeObject* type_cache = nullptr;

}  // namespace

PyTypeObject* PredicateState::py_type() { return class_type(class_spec, type_cache); }
PyTypeObject* predicate_type() { return PredicateState::py_type(); }

PyObject* wrap_predicate(Predicate predicate) {
    auto state = std::make_unique<State>(State{std::move(predicate)});
    return wrap(std::move(state));
}

bool predicate_from_py(PyObject* obj, Predicate& out) {
    PyTypeObject* type = State::py_type();
    if (!type) return false;
    if (Py_TYPE(obj) != type) {
        raise_not_instance(obj, "Predicate");
        return false;
    }
    out = state_of<State>(obj)->predicate;
    return true;
}

}  // namespace morvik::py
