// Finding and Report: what a validation run hands back. Both are immutable;
// `findings` copies, and pickling rebuilds a report from its findings.
#include "python/python_methods.hpp"
#include "python/registry.hpp"
#include "python/validate/validate_types.hpp"

namespace morvik::py {
namespace {

// ---------------------------------------------------------------- Finding

const Params location_params{"Finding.location", {}, "str",
                             "The clickable `file:line` where this violation was found."};

std::string location_text(const Finding& f) { return f.file + ":" + std::to_string(f.line); }

template <class Get>
PyObject* finding_property(PyObject* self, Get&& get) {
    return call_noargs<FindingState>(self, Borrow::Shared, [&](FindingState& s) { return get(s.finding); });
}

PyObject* finding_rule(PyObject* self, void*) {
    return finding_property(self, [](const Finding& f) { return to_py(f.rule); });
}
PyObject* finding_severity(PyObject* self, void*) {
    return finding_property(self, [](const Finding& f) { return severity_to_py(f.severity); });
}
PyObject* finding_keyword(PyObject* self, void*) {
    return finding_property(self, [](const Finding& f) { return to_py(f.keyword); });
}
PyObject* finding_file(PyObject* self, void*) {
    return finding_property(self, [](const Finding& f) { return to_py(f.file); });
}
PyObject* finding_line(PyObject* self, void*) {
    return finding_property(self, [](const Finding& f) { return to_py(f.line); });
}
PyObject* finding_message(PyObject* self, void*) {
    return finding_property(self, [](const Finding& f) { return to_py(f.message); });
}

PyObject* location(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<FindingState>(self, Borrow::Shared, location_params, args, nargs, kwnames,
                                              [](FindingState& s) { return to_py(location_text(s.finding)); });
}

PyObject* finding_repr(PyObject* self) {
    return finding_property(self, [](const Finding& f) {
        return to_py("Finding(" + std::string(severity_name(f.severity)) + ", " + f.rule + ", " + location_text(f) +
                     ", " + f.message + ")");
    });
}

// The finding as a tuple of plain values, in the order `_unpickle` takes.
PyObject* finding_state(const Finding& f) {
    return Py_BuildValue("(NINNKN)", to_py(f.rule), static_cast<unsigned>(f.severity), to_py(f.keyword),
                         to_py(f.file), static_cast<unsigned long long>(f.line), to_py(f.message));
}

PyObject* finding_reduce(PyObject* self, PyObject*) {
    return finding_property(self, [](const Finding& f) -> PyObject* {
        Ref state = Ref::steal(finding_state(f));
        if (!state) return nullptr;
        return unpickle_call("Finding", state.get());
    });
}

PyMethodDef finding_methods[] = {
    location_params.method_def(MORVIK_FASTCALL(location)),
    {"__reduce__", finding_reduce, METH_NOARGS, "Pickling support."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef finding_getsets[] = {
    {"rule", finding_rule, readonly_setter, "The name of the rule that found this violation.", nullptr},
    {"severity", finding_severity, readonly_setter, "How serious the violation is.", nullptr},
    {"keyword", finding_keyword, readonly_setter, "The keyword the violation is about.", nullptr},
    {"file", finding_file, readonly_setter, "The file the violation points into.", nullptr},
    {"line", finding_line, readonly_setter, "The 1-based line in `file` (0 when there is none).", nullptr},
    {"message", finding_message, readonly_setter, "What is wrong.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ClassSpec finding_spec{
    "Finding", "One rule violation with a clickable `file:line`.", finding_methods, finding_getsets, finding_repr,
};
PyTypeObject* finding_cache = nullptr;

// ----------------------------------------------------------------- Report

const Params count_params{"Report.count", {{"severity", "Severity"}}, "int",
                          "The number of findings at the given severity."};
const Params is_clean_params{"Report.is_clean", {}, "bool",
                             "`True` if there are no Error-severity findings (Warnings are allowed)."};
const Params to_dicts_params{
    "Report.to_dicts", {}, "list[dict[str, str | int]]",
    "The findings as plain records for tools: one dict per finding, in order, with the keys `rule`, "
    "`severity` (\"Error\", \"Warning\" or \"Info\"), `keyword`, `file`, `line` and `message`; "
    "ready for `json.dumps`."};

PyObject* findings(PyObject* self, void*) {
    return call_noargs<ReportState>(self, Borrow::Shared, [](ReportState& s) {
        return list_of(s.findings.size(), [&](std::size_t i) { return wrap_finding(s.findings[i]); });
    });
}

Py_ssize_t report_len(PyObject* self) {
    auto* inst = reinterpret_cast<InstanceBase*>(self);
    BorrowGuard guard(inst, Borrow::Shared);
    if (!guard.ok()) return -1;
    return static_cast<Py_ssize_t>(state_of<ReportState>(self)->findings.size());
}

PyObject* count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Severity severity = Severity::Error;
    return call_method<ReportState>(
        self, Borrow::Shared, count_params, args, nargs, kwnames,
        [&](Args& a) {
            if (severity_from_py(a.raw(0), severity)) return true;
            a.note(0);
            return false;
        },
        [&](ReportState& s) {
            std::uint64_t n = 0;
            for (const Finding& f : s.findings) n += f.severity == severity;
            return to_py(n);
        });
}

PyObject* is_clean(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<ReportState>(self, Borrow::Shared, is_clean_params, args, nargs, kwnames,
                                             [](ReportState& s) {
                                                 for (const Finding& f : s.findings)
                                                     if (f.severity == Severity::Error) return to_py(false);
                                                 return to_py(true);
                                             });
}

PyObject* finding_dict(const Finding& f) {
    Ref d = Ref::steal(PyDict_New());
    if (!d) return nullptr;
    if (!dict_set(d.get(), "rule", to_py(f.rule)) || !dict_set(d.get(), "severity", to_py(severity_name(f.severity))) ||
        !dict_set(d.get(), "keyword", to_py(f.keyword)) || !dict_set(d.get(), "file", to_py(f.file)) ||
        !dict_set(d.get(), "line", to_py(f.line)) || !dict_set(d.get(), "message", to_py(f.message)))
        return nullptr;
    return d.release();
}

PyObject* to_dicts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<ReportState>(self, Borrow::Shared, to_dicts_params, args, nargs, kwnames,
                                             [](ReportState& s) {
                                                 return list_of(s.findings.size(), [&](std::size_t i) {
                                                     return finding_dict(s.findings[i]);
                                                 });
                                             });
}

PyObject* report_repr(PyObject* self) {
    return call_noargs<ReportState>(self, Borrow::Shared, [](ReportState& s) {
        return to_py("Report(" + std::to_string(s.findings.size()) + " findings)");
    });
}

PyObject* report_reduce(PyObject* self, PyObject*) {
    return call_noargs<ReportState>(self, Borrow::Shared, [](ReportState& s) -> PyObject* {
        Ref list = Ref::steal(list_of(s.findings.size(), [&](std::size_t i) { return wrap_finding(s.findings[i]); }));
        if (!list) return nullptr;
        Ref state = Ref::steal(PyTuple_Pack(1, list.get()));
        if (!state) return nullptr;
        return unpickle_call("Report", state.get());
    });
}

const Params report_html_params{"Report._repr_html_", {}, "str",
                                 "The findings as an HTML table for Jupyter: severity, rule, file:line and "
                                 "message of each."};
const PythonMethod report_html_method{report_html_params, "morvik._views", "report_html"};

PyMethodDef report_methods[] = {
    count_params.method_def(MORVIK_FASTCALL(count)),
    is_clean_params.method_def(MORVIK_FASTCALL(is_clean)),
    to_dicts_params.method_def(MORVIK_FASTCALL(to_dicts)),
    python_method_def<report_html_method>(),
    {"__reduce__", report_reduce, METH_NOARGS, "Pickling support: rebuilt from its findings."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef report_getsets[] = {
    {"findings", findings, readonly_setter, "Every finding, in rule order (a new list of copies on each access).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot report_slots[] = {
    {Py_sq_length, reinterpret_cast<void*>(&report_len)},
    {0, nullptr},
};

ClassSpec report_spec{
    "Report", "The result of a validation run.", report_methods, report_getsets, report_repr, nullptr, report_slots,
};
PyTypeObject* report_cache = nullptr;

bool finding_from_state(PyObject* state, Finding& out) {
    const char *rule = nullptr, *keyword = nullptr, *file = nullptr, *message = nullptr;
    Py_ssize_t rule_n = 0, keyword_n = 0, file_n = 0, message_n = 0;
    unsigned severity = 0;
    unsigned long long line = 0;
    if (!PyArg_ParseTuple(state, "s#Is#s#Ks#:Finding state", &rule, &rule_n, &severity, &keyword, &keyword_n, &file,
                          &file_n, &line, &message, &message_n))
        return false;
    if (severity > 2) {
        raise(ErrorKind::Usage, "severity out of range in a pickled Finding");
        return false;
    }
    out.rule.assign(rule, static_cast<std::size_t>(rule_n));
    out.severity = static_cast<Severity>(severity);
    out.keyword.assign(keyword, static_cast<std::size_t>(keyword_n));
    out.file.assign(file, static_cast<std::size_t>(file_n));
    out.line = line;
    out.message.assign(message, static_cast<std::size_t>(message_n));
    return true;
}

}  // namespace

PyTypeObject* FindingState::py_type() { return class_type(finding_spec, finding_cache); }
PyTypeObject* finding_type() { return FindingState::py_type(); }
PyTypeObject* ReportState::py_type() { return class_type(report_spec, report_cache); }
PyTypeObject* report_type() { return ReportState::py_type(); }

PyObject* wrap_finding(Finding finding) {
    return wrap(std::make_unique<FindingState>(FindingState{std::move(finding)}));
}

PyObject* wrap_report(std::vector<Finding> findings) {
    return wrap(std::make_unique<ReportState>(ReportState{std::move(findings)}));
}

PyObject* rebuild_finding(PyObject* state) {
    Finding f;
    if (!finding_from_state(state, f)) return nullptr;
    return wrap_finding(std::move(f));
}

PyObject* rebuild_report(PyObject* state) {
    PyObject* list = nullptr;
    if (!PyArg_ParseTuple(state, "O:Report state", &list)) return nullptr;
    PyTypeObject* type = FindingState::py_type();
    if (!type || !check_sequence(list)) return nullptr;
    const Py_ssize_t n = PySequence_Size(list);
    if (n < 0) return nullptr;
    std::vector<Finding> out;
    out.reserve(reserve_hint(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = sequence_item(list, i, n);
        if (!item) return nullptr;
        if (Py_TYPE(item.get()) != type) return raise_not_instance(item.get(), "Finding");
        out.push_back(state_of<FindingState>(item.get())->finding);
    }
    return wrap_report(std::move(out));
}

}  // namespace morvik::py
