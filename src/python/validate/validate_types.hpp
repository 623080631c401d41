// The validation classes as other bindings see them: Deck.validate takes
// Rule objects and hands back a Report; pickling rebuilds every class.
#pragma once

#include <vector>

#include "python/frame.hpp"
#include "validate/finding.hpp"
#include "validate/predicate.hpp"
#include "validate/rule.hpp"

namespace morvik::py {

struct RuleState {
    Rule rule;
    static PyTypeObject* py_type();
};

struct PredicateState {
    Predicate predicate;
    static PyTypeObject* py_type();
};

struct FindingState {
    Finding finding;
    static PyTypeObject* py_type();
};

struct ReportState {
    std::vector<Finding> findings;
    static PyTypeObject* py_type();
};

// A sequence of Rule objects (any other item: "'{}' object is not an
// instance of 'Rule'"); the rules are copied, their checks shared.
bool rules_from_py(PyObject* obj, std::vector<Rule>& out);
// Exactly a Predicate object.
bool predicate_from_py(PyObject* obj, Predicate& out);
// An int (or anything with __index__), else a float (or anything with
// __float__), else a str; anything else: ValueError "rule value must be
// int, float, or str".
bool rule_value_from_py(PyObject* obj, RuleValue& out);
PyObject* rule_value_to_py(const RuleValue& value);

PyObject* wrap_rule(Rule rule);
PyObject* wrap_predicate(Predicate predicate);
PyObject* wrap_finding(Finding finding);
PyObject* wrap_report(std::vector<Finding> findings);

// The rebuilders behind `_morvik._unpickle`, each taking the state tuple its
// class's `__reduce__` gave.
PyObject* rebuild_rule(PyObject* state);
PyObject* rebuild_finding(PyObject* state);
PyObject* rebuild_report(PyObject* state);
// `(_morvik._unpickle, (kind, state))`: what a `__reduce__` returns.
PyObject* unpickle_call(const char* kind, PyObject* state);

// Severity and Cmp members by position, and back.
PyObject* severity_to_py(Severity severity);
bool severity_from_py(PyObject* obj, Severity& out);
bool cmp_from_py(PyObject* obj, Cmp& out);

}  // namespace morvik::py
