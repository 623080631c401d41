// Deck.parameters: the parameters a deck defines, as the solver reads them.
#include <algorithm>
#include <optional>
#include <tuple>

#include "python/deck/deck.hpp"

namespace morvik::py {
namespace {

using State = DeckState;

const Params parameters_params{
    "Deck.parameters", {}, "list[dict[str, object]]",
    "The parameters the deck defines (*PARAMETER, *PARAMETER_LOCAL, *PARAMETER_EXPRESSION, *PARAMETER_TYPE), "
    "read as the solver reads the deck: each *INCLUDE where it stands, a _LOCAL parameter seen only in its own "
    "file and the files it includes, a second definition of a name handled by *PARAMETER_DUPLICATION. One dict "
    "per definition that takes effect, in reading order: `name`, `type` (\"R\", \"I\" or \"C\"), `value` "
    "(float, int or str), `file` and `line` of the definition, `local` (bool) and `expression` (its text, or "
    "`None`). Definitions the solver refuses or that cannot be evaluated are left out; "
    "`Rule.parameters_resolve()` reports them, and every `&name` that does not resolve."};

// A character value as text: UTF-8 as written, else Latin-1 (field texts'
// rule).
PyObject* text_to_py(const std::string& text) {
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (s) return s;
    PyErr_Clear();
    return PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

PyObject* value_to_py(const ParameterValue& v) {
    switch (v.type) {
        case ParameterType::Integer: return to_py(v.integer);
        case ParameterType::Real: return to_py(v.real);
        case ParameterType::Character: return text_to_py(v.text);
    }
    return none();
}

PyObject* record_to_py(const DeckModel& deck, const ParameterRecord& r, std::uint64_t line) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    PyObject* value = value_to_py(*r.value);
    const bool expression = r.keyword.kind == ParameterKeywordKind::Expression;
    if (!dict_set(dict.get(), "name", text_to_py(r.name)) ||
        !dict_set(dict.get(), "type", to_py(parameter_type_letter(r.type))) || !dict_set(dict.get(), "value", value) ||
        !dict_set(dict.get(), "file", path_to_py(deck.file(r.file).path)) ||
        !dict_set(dict.get(), "line", to_py(line)) ||
        !dict_set(dict.get(), "local", to_py(r.keyword.local)) ||
        !dict_set(dict.get(), "expression", expression ? text_to_py(r.written) : none()))
        return nullptr;
    return dict.release();
}

// The line of each record: the records of a file in offset order, walked by
// one cursor (a *PARAMETER block of thousands of lines is counted once).
std::vector<std::uint64_t> lines_of(const DeckModel& deck, const std::vector<const ParameterRecord*>& records) {
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(records[a]->file, records[a]->offset) < std::tie(records[b]->file, records[b]->offset);
    });
    std::vector<std::uint64_t> lines(records.size());
    std::optional<LineCursor> cursor;
    std::size_t file = SIZE_MAX;
    for (std::size_t i : order) {
        const ParameterRecord& r = *records[i];
        if (r.file != file) {
            file = r.file;
            cursor.emplace(deck.file(file));
        }
        lines[i] = cursor->line_of(r.offset);
    }
    return lines;
}

PyObject* parameters(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<State>(self, Borrow::Shared, parameters_params, args, nargs, kwnames,
                                       [&](State& s) -> PyObject* {
                                           const DeckModel& deck = *s.model;
                                           const DeckParameters& params =
                                               without_gil([&]() -> const DeckParameters& { return deck.parameters(); });
                                           std::vector<const ParameterRecord*> taken;
                                           for (const ParameterRecord& r : params.records())
                                               if (r.outcome == ParameterOutcome::Defined) taken.push_back(&r);
                                           const std::vector<std::uint64_t> lines = lines_of(deck, taken);
                                           return list_of(taken.size(), [&](std::size_t i) {
                                               return record_to_py(deck, *taken[i], lines[i]);
                                           });
                                       });
}

}  // namespace

std::vector<PyMethodDef> deck_parameter_methods() {
    return {parameters_params.method_def(MORVIK_FASTCALL(parameters))};
}

}  // namespace morvik::py
