// A boolean condition over the fields of one keyword block: field tests
// combined with all / any / not. Immutable once built; copies are deep, so
// a predicate never shares or changes the nodes it was made from.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "validate/value.hpp"

namespace morvik {

class Predicate {
public:
    enum class Node : std::uint8_t { Field, All, Any, Not };

    // `field <cmp> value`; the name is kept as given and matched later
    // without regard to ASCII case.
    static Predicate field(std::string name, Cmp cmp, RuleValue value);
    static Predicate all(std::vector<Predicate> children);
    static Predicate any(std::vector<Predicate> children);
    static Predicate negate(Predicate child);

    Node node() const { return node_; }
    const std::string& field_name() const { return field_; }  // Field nodes
    Cmp cmp() const { return cmp_; }                          // Field nodes
    const RuleValue& value() const { return value_; }         // Field nodes
    const std::vector<Predicate>& children() const { return children_; }  // All, Any: the list; Not: one

    // The typed value of a field of the block under test, or nothing when
    // the block has no field of that name.
    using FieldReader = std::function<std::optional<RuleValue>(std::string_view name)>;

    // A field test on a field the block lacks is false; all() of nothing is
    // true, any() of nothing false; all and any stop at the first child that
    // decides.
    bool evaluate(const FieldReader& read) const;

    // "t1 > 0", "all(a == 1, not(b != x))", "any()".
    std::string display() const;

private:
    Node node_ = Node::All;
    std::string field_;
    Cmp cmp_ = Cmp::Eq;
    RuleValue value_;
    std::vector<Predicate> children_;
};

}  // namespace morvik
