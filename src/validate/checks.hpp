// The checks a rule can run over a deck, each returning its findings in its
// own order with the check's default severity (the runner applies a rule's
// scope and severity override afterwards). Checks only read the deck (and
// fill its build-once indices); none fails on account of deck content.
#pragma once

#include <vector>

#include "model/deck.hpp"
#include "validate/finding.hpp"
#include "validate/rule.hpp"

namespace morvik {

std::vector<Finding> run_check(const DeckModel& deck, const RuleCheck& check);

// Checks of single blocks and include statements.
std::vector<Finding> check_keyword_forbidden(const DeckModel& deck, const RuleCheck& check);
std::vector<Finding> check_field_forbidden_values(const DeckModel& deck, const RuleCheck& check);
std::vector<Finding> check_field_required(const DeckModel& deck, const RuleCheck& check);
std::vector<Finding> check_include_missing(const DeckModel& deck, const RuleCheck& check);

// Checks over the deck's definitions and references.
std::vector<Finding> check_duplicate_ids(const DeckModel& deck, const RuleCheck& check);
std::vector<Finding> check_references_resolve(const DeckModel& deck, const RuleCheck& check);
// Blocks of fixed line groups with more body bytes than `piece_bytes` are
// read in pieces on the pool (tests lower it to cross it with small decks).
struct ReferenceScanOptions {
    std::size_t piece_bytes = std::size_t{1} << 20;
};
std::vector<Finding> check_references_resolve(const DeckModel& deck, const RuleCheck& check,
                                              const ReferenceScanOptions& options);
std::vector<Finding> check_unreferenced_entities(const DeckModel& deck, const RuleCheck& check);
std::vector<Finding> check_rigid_context(const DeckModel& deck, const RuleCheck& check);

// Parameters: every &name that does not resolve where it stands, and every
// *PARAMETER definition the solver would refuse or cannot evaluate.
std::vector<Finding> check_parameters_resolve(const DeckModel& deck, const RuleCheck& check);

// duplicate_mesh_ids: node ids defined twice, and element ids defined twice
// within one element class (OtherElement: within one keyword family), each
// finding at the later definition's line naming the first's file and line.
std::vector<Finding> check_duplicate_mesh_ids(const DeckModel& deck, const RuleCheck& check);

}  // namespace morvik
