#include "validate/value.hpp"

#include "platform/numbers.hpp"

namespace morvik {

std::string_view severity_name(Severity severity) {
    switch (severity) {
        case Severity::Error: return "Error";
        case Severity::Warning: return "Warning";
        case Severity::Info: return "Info";
    }
    return "Error";
}

std::string_view cmp_text(Cmp cmp) {
    switch (cmp) {
        case Cmp::Eq: return "==";
        case Cmp::Ne: return "!=";
        case Cmp::Lt: return "<";
        case Cmp::Le: return "<=";
        case Cmp::Gt: return ">";
        case Cmp::Ge: return ">=";
    }
    return "==";
}

namespace {

const double* as_number(const RuleValue& v, double& scratch) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        scratch = static_cast<double>(*i);
        return &scratch;
    }
    return std::get_if<double>(&v);
}

}  // namespace

bool compare_values(const RuleValue& left, Cmp cmp, const RuleValue& right) {
    double ls = 0.0, rs = 0.0;
    const double* l = as_number(left, ls);
    const double* r = as_number(right, rs);
    if (l && r) {
        switch (cmp) {
            case Cmp::Eq: return *l == *r;
            case Cmp::Ne: return *l != *r;
            case Cmp::Lt: return *l < *r;
            case Cmp::Le: return *l <= *r;
            case Cmp::Gt: return *l > *r;
            case Cmp::Ge: return *l >= *r;
        }
        return false;
    }
    const auto* lt = std::get_if<std::string>(&left);
    const auto* rt = std::get_if<std::string>(&right);
    const bool same_text = lt && rt && *lt == *rt;
    switch (cmp) {
        case Cmp::Eq: return same_text;
        case Cmp::Ne: return !same_text;
        default: return false;
    }
}

std::string display_value(const RuleValue& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        std::string out;
        numbers::append_int(out, *i);
        return out;
    }
    if (const auto* f = std::get_if<double>(&value)) return numbers::format_fixed(*f);
    return std::get<std::string>(value);
}

}  // namespace morvik
