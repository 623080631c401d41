// Rule: a built-in declarative check, constructed in Python and run natively.
// Rules are immutable; the modifiers return new rules sharing the check.
#include "python/registry.hpp"
#include "python/validate/validate_types.hpp"

namespace morvik::py {
namespace {

using State = RuleState;

const Params duplicate_ids_params{
    "Rule.duplicate_ids", {}, "Rule",
    "No two labelled definition entities of the same kind share an id (two *PART pid=5, duplicate "
    "*MAT/*SET/*SECTION/*DEFINE_CURVE ids, \u2026). Compared on logical ids, so *INCLUDE_TRANSFORM "
    "instances don't collide.",
    Params::Kind::Static};
const Params include_missing_params{
    "Rule.include_missing", {}, "Rule", "Flag any `*INCLUDE` that resolves to a file not present on disk.\n\n"
    "Also flags an include whose file cannot be read, and one whose file is no keyword text (a NUL byte in its "
    "first 64 KiB, as in a d3plot; `*INCLUDE_BINARY` files excepted): such files are not read into the deck.",
    Params::Kind::Static};
const Params keyword_forbidden_params{
    "Rule.keyword_forbidden", {{"keyword", "str"}}, "Rule",
    "Flag every occurrence of `keyword` \u2014 the keyword must not appear at all.", Params::Kind::Static};
const Params field_forbidden_values_params{
    "Rule.field_forbidden_values",
    {{"keyword", "str"}, {"field", "str"}, {"values", "Sequence[int | float | str]"}},
    "Rule",
    "Flag any occurrence of `keyword` whose `field` equals one of `values`.",
    Params::Kind::Static};
const Params field_required_params{
    "Rule.field_required",
    {{"keyword", "str"}, {"require", "Predicate"}, {"when", "Predicate | None", "None"}},
    "Rule",
    "For every occurrence of `keyword`, if `when` holds (or is omitted), the `require` predicate must also "
    "hold; occurrences that violate it are flagged.",
    Params::Kind::Static};
const Params references_resolve_params{
    "Rule.references_resolve", {}, "Rule",
    "Cross-keyword referential integrity: every id reference resolves (PART.mid \u2192 *MAT, *LOAD.lcid "
    "\u2192 *DEFINE_CURVE, \u2026). Does not check element connectivity.",
    Params::Kind::Static};
const Params references_resolve_with_connectivity_params{
    "Rule.references_resolve_with_connectivity", {}, "Rule",
    "As `references_resolve`, and additionally checks that every element's nodes are defined. Heavy on "
    "large meshes.",
    Params::Kind::Static};
const Params unreferenced_entities_params{
    "Rule.unreferenced_entities", {}, "Rule",
    "Library definition entities nothing references \u2014 dead *MAT, *SECTION, *DEFINE_CURVE, *SET, "
    "*DEFINE_COORDINATE, \u2026 Reports at Warning severity.\n\n"
    "References are known from the fields the keyword library marks as references. A few fields that "
    "hold ids are not marked (for example EM_ISOPOTENTIAL.SETID, AIRBAG_SIMPLE_AIRBAG_MODEL.SID, "
    "ALE_REFERENCE_SYSTEM_GROUP.SID), so a definition used only there would look unused: a set whose "
    "id appears in an unmarked integer field named SID, SETID or NSID (with or without a number after "
    "it), and a curve whose id appears in one named LCID, is therefore not reported.",
    Params::Kind::Static};
const Params rigid_context_params{
    "Rule.rigid_context", {}, "Rule",
    "Rigid-body keywords (*LOAD_RIGID_BODY, *CONSTRAINED_RIGID_BODIES, *CONSTRAINED_EXTRA_NODES, "
    "*BOUNDARY_PRESCRIBED_MOTION_RIGID, \u2026) must target a *MAT_RIGID part; flags a reference to a "
    "deformable part.",
    Params::Kind::Static};
const Params duplicate_mesh_ids_params{
    "Rule.duplicate_mesh_ids", {}, "Rule",
    "No node id is defined twice, and no element id twice within its element class (solids, shells, thick "
    "shells, beams, discretes, SPH particles, and each other element keyword family), which the solver "
    "refuses: each later definition is flagged at its line, naming the first. Compared on global ids, so "
    "*INCLUDE_TRANSFORM instances don't collide.",
    Params::Kind::Static};
const Params parameters_resolve_params{
    "Rule.parameters_resolve", {}, "Rule",
    "Parameters as the solver resolves them: every field written `&name` (or `-&name`) with no definition of "
    "`name` in sight where it stands (not defined, defined only further on in the reading order, or a "
    "_LOCAL parameter of another file), and every *PARAMETER definition the solver refuses or cannot "
    "evaluate (a duplicate under *PARAMETER_DUPLICATION, no type letter or name, a value that is not a "
    "number, an expression with an unknown name, a cycle, a division by zero, ...). A refused duplicate is "
    "a Warning (Info under flag 5), the rest Errors.",
    Params::Kind::Static};
const Params with_severity_params{"Rule.with_severity", {{"severity", "Severity"}}, "Rule",
                                  "Set severity (default Error)."};
const Params only_in_params{"Rule.only_in", {{"patterns", "Sequence[str]"}}, "Rule",
                            "Apply only within files whose path contains one of `patterns`."};
const Params except_in_params{"Rule.except_in", {{"patterns", "Sequence[str]"}}, "Rule",
                              "Apply everywhere except files whose path contains one of `patterns`."};

// A keyword argument: any str, trimmed of Unicode white space (str.strip)
// before it is stored.
bool keyword_from_py(Args& a, std::size_t i, std::string& out) {
    PyObject* obj = a.raw(i);
    if (!PyUnicode_Check(obj)) {
        raise_not_instance(obj, "str");
        a.note(i);
        return false;
    }
    Ref stripped = Ref::steal(PyObject_CallMethod(obj, "strip", nullptr));
    if (!stripped || !from_py(stripped.get(), out)) {
        a.note(i);
        return false;
    }
    return true;
}

PyObject* rule_result(Result<Rule> r) {
    if (!r) return raise(r.error());
    return wrap_rule(std::move(r).value());
}

template <Rule (*Make)()>
PyObject* plain(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_function(params, args, nargs, kwnames, [](Args&) { return true; }, [] { return wrap_rule(Make()); });
}

PyObject* duplicate_ids(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* k) {
    return plain<&Rule::duplicate_ids>(duplicate_ids_params, a, n, k);
}
PyObject* include_missing(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* k) {
    return plain<&Rule::include_missing>(include_missing_params, a, n, k);
}
PyObject* references_resolve(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* k) {
    return plain<&Rule::references_resolve>(references_resolve_params, a, n, k);
}
PyObject* references_resolve_with_connectivity(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* k) {
    return plain<&Rule::references_resolve_with_connectivity>(references_resolve_with_connectivity_params, a, n, k);
}
PyObject* unreferenced_entities(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* k) {
    return plain<&Rule::unreferenced_entities>(unreferenced_entities_params, a, n, k);
}
PyObject* rigid_context(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* k) {
    return plain<&Rule::rigid_context>(rigid_context_params, a, n, k);
}
PyObject* duplicate_mesh_ids(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* k) {
    return plain<&Rule::duplicate_mesh_ids>(duplicate_mesh_ids_params, a, n, k);
}

PyObject* parameters_resolve(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* k) {
    return plain<&Rule::parameters_resolve>(parameters_resolve_params, a, n, k);
}

PyObject* keyword_forbidden(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string keyword;
    return call_function(
        keyword_forbidden_params, args, nargs, kwnames, [&](Args& a) { return keyword_from_py(a, 0, keyword); },
        [&] { return rule_result(Rule::keyword_forbidden(std::move(keyword))); });
}

bool values_from_py(Args& a, std::size_t i, std::vector<RuleValue>& out) {
    PyObject* obj = a.raw(i);
    if (!check_sequence(obj)) {
        a.note(i);
        return false;
    }
    const Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) return false;
    for (Py_ssize_t k = 0; k < n; ++k) {
        Ref item = sequence_item(obj, k, n);
        RuleValue v;
        if (!item || !rule_value_from_py(item.get(), v)) {
            a.note(i);
            return false;
        }
        out.push_back(std::move(v));
    }
    return true;
}

PyObject* field_forbidden_values(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string keyword, field;
    std::vector<RuleValue> values;
    return call_function(
        field_forbidden_values_params, args, nargs, kwnames,
        [&](Args& a) { return keyword_from_py(a, 0, keyword) && a.get(1, field) && values_from_py(a, 2, values); },
        [&] { return rule_result(Rule::field_forbidden_values(std::move(keyword), std::move(field), std::move(values))); });
}

PyObject* field_required(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string keyword;
    Predicate require = Predicate::all({});
    std::optional<Predicate> when;
    return call_function(
        field_required_params, args, nargs, kwnames,
        [&](Args& a) {
            if (!keyword_from_py(a, 0, keyword)) return false;
            if (!predicate_from_py(a.raw(1), require)) {
                a.note(1);
                return false;
            }
            if (a.present(2)) {
                Predicate w = Predicate::all({});
                if (!predicate_from_py(a.raw(2), w)) {
                    a.note(2);
                    return false;
                }
                when = std::move(w);
            }
            return true;
        },
        [&] { return rule_result(Rule::field_required(std::move(keyword), std::move(require), std::move(when))); });
}

PyObject* with_severity(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Severity severity = Severity::Error;
    return call_method<State>(
        self, Borrow::Shared, with_severity_params, args, nargs, kwnames,
        [&](Args& a) {
            if (severity_from_py(a.raw(0), severity)) return true;
            a.note(0);
            return false;
        },
        [&](State& s) { return wrap_rule(s.rule.with_severity(severity)); });
}

PyObject* only_in(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::vector<std::string> patterns;
    return call_method<State>(self, Borrow::Shared, only_in_params, args, nargs, kwnames,
                              [&](Args& a) { return a.get(0, patterns); },
                              [&](State& s) { return wrap_rule(s.rule.only_in(std::move(patterns))); });
}

PyObject* except_in(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::vector<std::string> patterns;
    return call_method<State>(self, Borrow::Shared, except_in_params, args, nargs, kwnames,
                              [&](Args& a) { return a.get(0, patterns); },
                              [&](State& s) { return wrap_rule(s.rule.except_in(std::move(patterns))); });
}

// "Rule(keyword_forbidden(part))", with the modifiers that differ from the
// defaults after it: ", severity=Severity.Info", ", only_in=['mesh']".
PyObject* repr(PyObject* self) {
    return call_noargs<State>(self, Borrow::Shared, [](State& s) -> PyObject* {
        const Rule& r = s.rule;
        Ref text = Ref::steal(to_py("Rule(" + r.check().name()));
        if (r.severity_override()) {
            Ref more = Ref::steal(to_py(", severity=Severity." + std::string(severity_name(*r.severity_override()))));
            if (!text || !more) return nullptr;
            text = Ref::steal(PyUnicode_Concat(text.get(), more.get()));
        }
        if (r.scope().kind != RuleScope::Kind::Everywhere) {
            Ref patterns = Ref::steal(to_py(r.scope().patterns));
            if (!text || !patterns) return nullptr;
            const char* key = r.scope().kind == RuleScope::Kind::OnlyIn ? ", only_in=" : ", except_in=";
            text = Ref::steal(PyUnicode_FromFormat("%U%s%R", text.get(), key, patterns.get()));
        }
        if (!text) return nullptr;
        return PyUnicode_FromFormat("%U)", text.get());
    });
}

// The constructor's arguments, as Python values, for pickling.
PyObject* constructor_args(const RuleCheck& c) {
    switch (c.kind) {
        case CheckKind::KeywordForbidden: return Py_BuildValue("(N)", to_py(c.keyword));
        case CheckKind::FieldForbiddenValues: {
            Ref values = Ref::steal(list_of(c.values.size(), [&](std::size_t i) { return rule_value_to_py(c.values[i]); }));
            if (!values) return nullptr;
            return Py_BuildValue("(NNO)", to_py(c.keyword), to_py(c.field), values.get());
        }
        case CheckKind::FieldRequired:
            return Py_BuildValue("(NNN)", to_py(c.keyword), wrap_predicate(*c.require),
                                 c.when ? wrap_predicate(*c.when) : none());
        default: return PyTuple_New(0);
    }
}

// Pickled as (constructor name, its arguments, severity or None, scope,
// patterns); `_unpickle` calls the same constructor and modifiers.
PyObject* reduce(PyObject* self, PyObject*) {
    return call_noargs<State>(self, Borrow::Shared, [](State& s) -> PyObject* {
        const Rule& r = s.rule;
        Ref severity = Ref::steal(r.severity_override() ? to_py(static_cast<std::int64_t>(*r.severity_override())) : none());
        Ref args = Ref::steal(constructor_args(r.check()));
        Ref patterns = Ref::steal(to_py(r.scope().patterns));
        if (!severity || !args || !patterns) return nullptr;
        Ref state = Ref::steal(Py_BuildValue("(NOOIO)", to_py(r.check().constructor()), args.get(), severity.get(),
                                             static_cast<unsigned>(r.scope().kind), patterns.get()));
        if (!state) return nullptr;
        return unpickle_call("Rule", state.get());
    });
}

PyMethodDef methods[] = {
    duplicate_ids_params.method_def(MORVIK_FASTCALL(duplicate_ids)),
    include_missing_params.method_def(MORVIK_FASTCALL(include_missing)),
    keyword_forbidden_params.method_def(MORVIK_FASTCALL(keyword_forbidden)),
    field_forbidden_values_params.method_def(MORVIK_FASTCALL(field_forbidden_values)),
    field_required_params.method_def(MORVIK_FASTCALL(field_required)),
    references_resolve_params.method_def(MORVIK_FASTCALL(references_resolve)),
    references_resolve_with_connectivity_params.method_def(MORVIK_FASTCALL(references_resolve_with_connectivity)),
    unreferenced_entities_params.method_def(MORVIK_FASTCALL(unreferenced_entities)),
    rigid_context_params.method_def(MORVIK_FASTCALL(rigid_context)),
    parameters_resolve_params.method_def(MORVIK_FASTCALL(parameters_resolve)),
    duplicate_mesh_ids_params.method_def(MORVIK_FASTCALL(duplicate_mesh_ids)),
    with_severity_params.method_def(MORVIK_FASTCALL(with_severity)),
    only_in_params.method_def(MORVIK_FASTCALL(only_in)),
    except_in_params.method_def(MORVIK_FASTCALL(except_in)),
    {"__reduce__", reduce, METH_NOARGS, "Pickling support: rebuilt from its constructor's arguments."},
    {nullptr, nullptr, 0, nullptr},
};

ClassSpec class_spec{
    "Rule",
    "A built-in declarative rule, constructed in Python and run natively.",
    methods,
    nullptr,
    repr,
};
PyTypeObject* type_cache = nullptr;

// Rebuilds a rule from what `reduce` gave.
PyObject* rebuild(PyObject* state) {
    const char* ctor = nullptr;
    PyObject *args = nullptr, *severity = nullptr, *patterns = nullptr;
    unsigned scope = 0;
    if (!PyArg_ParseTuple(state, "sO!OIO:Rule state", &ctor, &PyTuple_Type, &args, &severity, &scope, &patterns))
        return nullptr;
    static const struct {
        const char* name;
        PyCFunction fn;
    } constructors[] = {
        {"duplicate_ids", MORVIK_FASTCALL(duplicate_ids)},
        {"include_missing", MORVIK_FASTCALL(include_missing)},
        {"keyword_forbidden", MORVIK_FASTCALL(keyword_forbidden)},
        {"field_forbidden_values", MORVIK_FASTCALL(field_forbidden_values)},
        {"field_required", MORVIK_FASTCALL(field_required)},
        {"references_resolve", MORVIK_FASTCALL(references_resolve)},
        {"references_resolve_with_connectivity", MORVIK_FASTCALL(references_resolve_with_connectivity)},
        {"unreferenced_entities", MORVIK_FASTCALL(unreferenced_entities)},
        {"rigid_context", MORVIK_FASTCALL(rigid_context)},
        {"parameters_resolve", MORVIK_FASTCALL(parameters_resolve)},
        {"duplicate_mesh_ids", MORVIK_FASTCALL(duplicate_mesh_ids)},
    };
    for (const auto& c : constructors) {
        if (std::string_view(ctor) != c.name) continue;
        std::vector<PyObject*> items;
        for (Py_ssize_t i = 0; i < PyTuple_Size(args); ++i) items.push_back(PyTuple_GetItem(args, i));
        auto fast = reinterpret_cast<PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>(
            reinterpret_cast<void (*)(void)>(c.fn));
        Ref made = Ref::steal(fast(nullptr, items.data(), static_cast<Py_ssize_t>(items.size()), nullptr));
        if (!made) return nullptr;
        Rule rule = state_of<State>(made.get())->rule;
        if (severity != Py_None) {
            long long level = PyLong_AsLongLong(severity);
            if (level == -1 && PyErr_Occurred()) return nullptr;
            if (level < 0 || level > 2) return raise(ErrorKind::Usage, "severity out of range in a pickled Rule");
            rule = rule.with_severity(static_cast<Severity>(level));
        }
        if (scope > 2) return raise(ErrorKind::Usage, "scope out of range in a pickled Rule");
        if (scope != 0) {
            std::vector<std::string> list;
            if (!from_py(patterns, list)) return nullptr;
            rule = scope == 1 ? rule.only_in(std::move(list)) : rule.except_in(std::move(list));
        }
        return wrap_rule(std::move(rule));
    }
    return raise(ErrorKind::Usage, "unknown rule constructor in a pickled Rule: " + std::string(ctor));
}

}  // namespace

PyTypeObject* RuleState::py_type() { return class_type(class_spec, type_cache); }
PyTypeObject* rule_type() { return RuleState::py_type(); }

PyObject* wrap_rule(Rule rule) {
    auto state = std::make_unique<State>(State{std::move(rule)});
    return wrap(std::move(state));
}

bool rules_from_py(PyObject* obj, std::vector<Rule>& out) {
    PyTypeObject* type = State::py_type();
    if (!type || !check_sequence(obj)) return false;
    const Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) return false;
    out.clear();
    out.reserve(reserve_hint(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = sequence_item(obj, i, n);
        if (!item) return false;
        if (Py_TYPE(item.get()) != type) {
            raise_not_instance(item.get(), "Rule");
            return false;
        }
        out.push_back(state_of<State>(item.get())->rule);
    }
    return true;
}

PyObject* rebuild_rule(PyObject* state) { return rebuild(state); }

}  // namespace morvik::py
