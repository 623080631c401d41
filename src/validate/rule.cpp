#include "validate/rule.hpp"

#include <utility>

#include "parser/ascii.hpp"
#include "parser/cards.hpp"

namespace morvik {

std::string_view RuleCheck::constructor() const {
    switch (kind) {
        case CheckKind::DuplicateIds: return "duplicate_ids";
        case CheckKind::IncludeMissing: return "include_missing";
        case CheckKind::KeywordForbidden: return "keyword_forbidden";
        case CheckKind::FieldForbiddenValues: return "field_forbidden_values";
        case CheckKind::FieldRequired: return "field_required";
        case CheckKind::ReferencesResolve:
            return connectivity ? "references_resolve_with_connectivity" : "references_resolve";
        case CheckKind::UnreferencedEntities: return "unreferenced_entities";
        case CheckKind::RigidContext: return "rigid_context";
        case CheckKind::ParametersResolve: return "parameters_resolve";
        case CheckKind::DuplicateMeshIds: return "duplicate_mesh_ids";
    }
    return "duplicate_ids";
}

std::string RuleCheck::name() const {
    switch (kind) {
        case CheckKind::KeywordForbidden: return "keyword_forbidden(" + keyword + ")";
        case CheckKind::FieldForbiddenValues: return "field_forbidden_values(" + keyword + "." + field + ")";
        case CheckKind::FieldRequired: return "field_required(" + keyword + ")";
        // Both forms report under one name: a finding is about the
        // reference, not about how far the scan went.
        case CheckKind::ReferencesResolve: return "references_resolve";
        default: return std::string(constructor());
    }
}

Severity RuleCheck::default_severity() const {
    return kind == CheckKind::UnreferencedEntities ? Severity::Warning : Severity::Error;
}

namespace {

bool contains_ignoring_ascii_case(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
        if (ascii_iequals(haystack.substr(i, needle.size()), needle)) return true;
    return false;
}

Result<std::string> keyword_argument(std::string keyword) {
    const std::string_view t = trim_field(keyword);
    if (t.empty()) return make_error(ErrorKind::Usage, "keyword name must not be empty");
    return std::string(t);
}

}  // namespace

bool RuleScope::keeps(std::string_view path) const {
    if (kind == Kind::Everywhere) return true;
    bool matched = false;
    for (const std::string& p : patterns)
        if (contains_ignoring_ascii_case(path, p)) {
            matched = true;
            break;
        }
    return kind == Kind::OnlyIn ? matched : !matched;
}

Rule::Rule(RuleCheck check) : check_(std::make_shared<const RuleCheck>(std::move(check))) {}

Rule Rule::duplicate_ids() { return Rule(RuleCheck{CheckKind::DuplicateIds}); }
Rule Rule::include_missing() { return Rule(RuleCheck{CheckKind::IncludeMissing}); }
Rule Rule::unreferenced_entities() { return Rule(RuleCheck{CheckKind::UnreferencedEntities}); }
Rule Rule::rigid_context() { return Rule(RuleCheck{CheckKind::RigidContext}); }
Rule Rule::parameters_resolve() { return Rule(RuleCheck{CheckKind::ParametersResolve}); }
Rule Rule::duplicate_mesh_ids() { return Rule(RuleCheck{CheckKind::DuplicateMeshIds}); }

Rule Rule::references_resolve() { return Rule(RuleCheck{CheckKind::ReferencesResolve}); }

Rule Rule::references_resolve_with_connectivity() {
    RuleCheck c{CheckKind::ReferencesResolve};
    c.connectivity = true;
    return Rule(std::move(c));
}

Result<Rule> Rule::keyword_forbidden(std::string keyword) {
    Result<std::string> k = keyword_argument(std::move(keyword));
    if (!k) return std::move(k).error();
    RuleCheck c{CheckKind::KeywordForbidden};
    c.keyword = std::move(k).value();
    return Rule(std::move(c));
}

Result<Rule> Rule::field_forbidden_values(std::string keyword, std::string field, std::vector<RuleValue> values) {
    Result<std::string> k = keyword_argument(std::move(keyword));
    if (!k) return std::move(k).error();
    RuleCheck c{CheckKind::FieldForbiddenValues};
    c.keyword = std::move(k).value();
    c.field = std::move(field);
    c.values = std::move(values);
    return Rule(std::move(c));
}

Result<Rule> Rule::field_required(std::string keyword, Predicate require, std::optional<Predicate> when) {
    Result<std::string> k = keyword_argument(std::move(keyword));
    if (!k) return std::move(k).error();
    RuleCheck c{CheckKind::FieldRequired};
    c.keyword = std::move(k).value();
    c.require = std::move(require);
    c.when = std::move(when);
    return Rule(std::move(c));
}

Rule Rule::with_severity(Severity severity) const {
    Rule r = *this;
    r.severity_ = severity;
    return r;
}

Rule Rule::only_in(std::vector<std::string> patterns) const {
    Rule r = *this;
    r.scope_ = RuleScope{RuleScope::Kind::OnlyIn, std::move(patterns)};
    return r;
}

Rule Rule::except_in(std::vector<std::string> patterns) const {
    Rule r = *this;
    r.scope_ = RuleScope{RuleScope::Kind::ExceptIn, std::move(patterns)};
    return r;
}

}  // namespace morvik
