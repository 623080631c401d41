// Running rules over a deck: one task per rule on the worker pool, each
// rule's findings scoped and given its severity, joined in the order of the
// rules whatever order the tasks finish in.
#pragma once

#include <span>
#include <vector>

#include "model/deck.hpp"
#include "validate/finding.hpp"
#include "validate/rule.hpp"

namespace morvik {

// Keeps the findings in the rule's scope (in order) and gives each the
// rule's severity override, if it has one.
void apply_rule_settings(const Rule& rule, std::vector<Finding>& findings);

// Never touches Python; callable without the interpreter lock.
std::vector<Finding> run_rules(const DeckModel& deck, std::span<const Rule> rules);

}  // namespace morvik
