// The validation enums: how serious a finding is, and comparison operators.
#include "python/enums.hpp"
#include "python/registry.hpp"

namespace morvik::py {
namespace {

EnumSpec cmp_spec{"Cmp", "A comparison operator \u2014 used instead of a stringly `\"eq\"`/`\"ne\"`.",
                  {"Eq", "Ne", "Lt", "Le", "Gt", "Ge"}};
PyTypeObject* cmp_cache = nullptr;

EnumSpec severity_spec{"Severity", "How serious a violation is.", {"Error", "Warning", "Info"}};
PyTypeObject* severity_cache = nullptr;

}  // namespace

PyTypeObject* cmp_type() { return enum_type(cmp_spec, cmp_cache); }
PyTypeObject* severity_type() { return enum_type(severity_spec, severity_cache); }

}  // namespace morvik::py
