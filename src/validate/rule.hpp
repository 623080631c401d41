// Rules: one check with its parameters, a path scope and an optional
// severity override. Rules are plain values built once and run on any
// number of decks; copies share their check.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "validate/predicate.hpp"
#include "validate/value.hpp"

namespace morvik {

enum class CheckKind : std::uint8_t {
    DuplicateIds,
    IncludeMissing,
    KeywordForbidden,
    FieldForbiddenValues,
    FieldRequired,
    ReferencesResolve,  // `connectivity` says which of the two forms
    UnreferencedEntities,
    RigidContext,
    ParametersResolve,
    DuplicateMeshIds,
};

// What a rule checks, with the arguments its constructor was given (kept as
// given, so that a rule can be rebuilt from them elsewhere).
struct RuleCheck {
    CheckKind kind = CheckKind::DuplicateIds;
    std::string keyword;              // KeywordForbidden, FieldForbiddenValues, FieldRequired
    std::string field;                // FieldForbiddenValues
    std::vector<RuleValue> values;    // FieldForbiddenValues
    std::optional<Predicate> require; // FieldRequired
    std::optional<Predicate> when;    // FieldRequired
    bool connectivity = false;        // ReferencesResolve

    // The name findings report: "duplicate_ids", "keyword_forbidden(part)",
    // "field_forbidden_values(PART.mid)", "field_required(SECTION_SHELL)", ...
    std::string name() const;
    Severity default_severity() const;
    // The constructor that makes this check: "duplicate_ids",
    // "references_resolve_with_connectivity", ...
    std::string_view constructor() const;
};

struct RuleScope {
    enum class Kind : std::uint8_t { Everywhere, OnlyIn, ExceptIn };
    Kind kind = Kind::Everywhere;
    std::vector<std::string> patterns;

    // Whether a finding in the file at `path` is kept: OnlyIn keeps paths
    // that contain one of the patterns (ASCII case ignored, the empty pattern
    // matches every path), ExceptIn drops them.
    bool keeps(std::string_view path) const;
};

class Rule {
public:
    static Rule duplicate_ids();
    static Rule include_missing();
    // The keyword text is trimmed of blanks; an empty one fails with
    // "keyword name must not be empty".
    static Result<Rule> keyword_forbidden(std::string keyword);
    static Result<Rule> field_forbidden_values(std::string keyword, std::string field, std::vector<RuleValue> values);
    static Result<Rule> field_required(std::string keyword, Predicate require, std::optional<Predicate> when);
    static Rule references_resolve();
    static Rule references_resolve_with_connectivity();
    static Rule unreferenced_entities();
    static Rule rigid_context();
    static Rule parameters_resolve();
    static Rule duplicate_mesh_ids();

    // New rules sharing this one's check; only the named setting changes.
    Rule with_severity(Severity severity) const;
    Rule only_in(std::vector<std::string> patterns) const;
    Rule except_in(std::vector<std::string> patterns) const;

    const RuleCheck& check() const { return *check_; }
    const RuleScope& scope() const { return scope_; }
    const std::optional<Severity>& severity_override() const { return severity_; }

private:
    explicit Rule(RuleCheck check);
    std::shared_ptr<const RuleCheck> check_;
    RuleScope scope_;
    std::optional<Severity> severity_;
};

}  // namespace morvik
