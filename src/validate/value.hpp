// The values a rule compares: what a caller passes to a rule or predicate,
// and the typed value of a field read from a block, with the comparison and
// display rules every check shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace morvik {

// How serious a finding is; the order is the declaration order users see.
enum class Severity : std::uint8_t { Error, Warning, Info };

enum class Cmp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

// "Error", "Warning", "Info".
std::string_view severity_name(Severity severity);

// "==", "!=", "<", "<=", ">", ">=".
std::string_view cmp_text(Cmp cmp);

// An integer, a float or a text. Rule arguments and typed field values are
// the same type so that one comparison serves both.
using RuleValue = std::variant<std::int64_t, double, std::string>;

// `left <cmp> right`. Numbers (integer or float on either side) compare as
// 64-bit floats with IEEE rules, so NaN equals nothing. With a text on
// either side only Eq and Ne mean anything: Eq holds for two texts with the
// same bytes and Ne is its negation; the orderings are false.
bool compare_values(const RuleValue& left, Cmp cmp, const RuleValue& right);

// A value as messages show it: integers in decimal, floats in their
// shortest round-trip form without exponent (1.0 as 1, 1e20 with its twenty
// zeros, NaN, inf, -inf), texts unchanged and unquoted.
std::string display_value(const RuleValue& value);

}  // namespace morvik
