#include "validate/runner.hpp"

#include <iterator>

#include "platform/pool.hpp"
#include "validate/checks.hpp"

namespace morvik {

void apply_rule_settings(const Rule& rule, std::vector<Finding>& findings) {
    if (rule.scope().kind != RuleScope::Kind::Everywhere) {
        std::erase_if(findings, [&](const Finding& f) { return !rule.scope().keeps(f.file); });
    }
    if (const auto& severity = rule.severity_override())
        for (Finding& f : findings) f.severity = *severity;
}

std::vector<Finding> run_rules(const DeckModel& deck, std::span<const Rule> rules) {
    // One task per rule; a rule's check may split its own work further (the
    // pool runs nested loops without deadlock). The deck's indices are built
    // by the first task that needs each, the others wait for it.
    std::vector<std::vector<Finding>> per_rule = pool::map_indices<std::vector<Finding>>(rules.size(), [&](std::size_t i) {
        std::vector<Finding> found = run_check(deck, rules[i].check());
        apply_rule_settings(rules[i], found);
        return found;
    });
    std::size_t total = 0;
    for (const auto& f : per_rule) total += f.size();
    std::vector<Finding> out;
    out.reserve(total);
    for (auto& f : per_rule) out.insert(out.end(), std::make_move_iterator(f.begin()), std::make_move_iterator(f.end()));
    return out;
}

std::vector<Finding> run_check(const DeckModel& deck, const RuleCheck& check) {
    switch (check.kind) {
        case CheckKind::DuplicateIds: return check_duplicate_ids(deck, check);
        case CheckKind::IncludeMissing: return check_include_missing(deck, check);
        case CheckKind::KeywordForbidden: return check_keyword_forbidden(deck, check);
        case CheckKind::FieldForbiddenValues: return check_field_forbidden_values(deck, check);
        case CheckKind::FieldRequired: return check_field_required(deck, check);
        case CheckKind::ReferencesResolve: return check_references_resolve(deck, check);
        case CheckKind::UnreferencedEntities: return check_unreferenced_entities(deck, check);
        case CheckKind::RigidContext: return check_rigid_context(deck, check);
        case CheckKind::ParametersResolve: return check_parameters_resolve(deck, check);
        case CheckKind::DuplicateMeshIds: return check_duplicate_mesh_ids(deck, check);
    }
    return {};
}

}  // namespace morvik
