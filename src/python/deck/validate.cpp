// Deck.validate: the rules run natively over the deck with the interpreter
// lock released, one task per rule on the worker pool.
#include "python/deck/deck.hpp"
#include "python/validate/validate_types.hpp"
#include "validate/runner.hpp"

namespace morvik::py {
namespace {

const Params validate_params{
    "Deck.validate", {{"rules", "Sequence[Rule]"}}, "Report",
    "Run a set of rules over this deck, reusing the parse. No default rule set \u2014 pass the rules you want "
    "(e.g. `Rule.references_resolve()`)."};

PyObject* validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::vector<Rule> rules;
    return call_method<DeckState>(
        self, Borrow::Shared, validate_params, args, nargs, kwnames,
        [&](Args& a) {
            if (rules_from_py(a.raw(0), rules)) return true;
            a.note(0);
            return false;
        },
        [&](DeckState& s) -> PyObject* {
            // Findings read from a file that shrank meanwhile would come from
            // zeros: no report rather than a wrong one.
            Result<std::vector<Finding>> found = without_gil([&]() -> Result<std::vector<Finding>> {
                if (Result<void> r = s.model->intact(); !r) return std::move(r).error();
                std::vector<Finding> findings = run_rules(*s.model, rules);
                if (Result<void> r = s.model->intact(); !r) return std::move(r).error();
                return findings;
            });
            if (!found) return raise(found.error());
            return wrap_report(std::move(found.value()));
        });
}

}  // namespace

PyMethodDef deck_validate_def = validate_params.method_def(MORVIK_FASTCALL(validate));

}  // namespace morvik::py
