// A boolean condition over the fields of one keyword block: field tests
// combined with all / any / not. Immutable once built, so nodes are shared
// rather than copied: combining predicates costs the size of the new node
// alone, and copying one is a reference count.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "validate/value.hpp"

namespace morvik {

class Predicate {
public:
    enum class Node : std::uint8_t { Field, All, Any, Not };

    // How deep predicates may nest: a field test is 1, not(test) 2, and so
    // on. Evaluating, showing and pickling a predicate recurse once per
    // level, so the depth is bounded well inside every stack; no real rule
    // comes near it.
    static constexpr std::size_t kMaxDepth = 100;

    // `field <cmp> value`; the name is kept as given and matched later
    // without regard to ASCII case.
    static Predicate field(std::string name, Cmp cmp, RuleValue value);
    // The combinations. Callers check nesting() first: a node deeper than
    // kMaxDepth is a broken invariant.
    static Predicate all(std::vector<Predicate> children);
    static Predicate any(std::vector<Predicate> children);
    static Predicate negate(Predicate child);

    // Whether `children` may be combined into one more level: a usage error
    // "predicates nest at most 100 levels deep" otherwise.
    static Result<void> nesting(std::span<const Predicate> children);

    Node node() const { return impl_->node; }
    const std::string& field_name() const { return impl_->field; }  // Field nodes
    Cmp cmp() const { return impl_->cmp; }                          // Field nodes
    const RuleValue& value() const { return impl_->value; }         // Field nodes
    const std::vector<Predicate>& children() const { return impl_->children; }  // All, Any: the list; Not: one
    std::size_t depth() const { return impl_->depth; }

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
    struct Impl {
        Node node = Node::All;
        std::string field;
        Cmp cmp = Cmp::Eq;
        RuleValue value;
        std::vector<Predicate> children;
        std::size_t depth = 1;
    };

    explicit Predicate(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    static Predicate combine(Node node, std::vector<Predicate> children);

    std::shared_ptr<const Impl> impl_;
};

}  // namespace morvik
