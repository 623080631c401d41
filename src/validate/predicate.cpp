#include "validate/predicate.hpp"

#include <utility>

namespace morvik {

Predicate Predicate::field(std::string name, Cmp cmp, RuleValue value) {
    Predicate p;
    p.node_ = Node::Field;
    p.field_ = std::move(name);
    p.cmp_ = cmp;
    p.value_ = std::move(value);
    return p;
}

Predicate Predicate::all(std::vector<Predicate> children) {
    Predicate p;
    p.node_ = Node::All;
    p.children_ = std::move(children);
    return p;
}

Predicate Predicate::any(std::vector<Predicate> children) {
    Predicate p;
    p.node_ = Node::Any;
    p.children_ = std::move(children);
    return p;
}

Predicate Predicate::negate(Predicate child) {
    Predicate p;
    p.node_ = Node::Not;
    p.children_.push_back(std::move(child));
    return p;
}

bool Predicate::evaluate(const FieldReader& read) const {
    switch (node_) {
        case Node::Field: {
            std::optional<RuleValue> v = read(field_);
            return v && compare_values(*v, cmp_, value_);
        }
        case Node::All:
            for (const Predicate& c : children_)
                if (!c.evaluate(read)) return false;
            return true;
        case Node::Any:
            for (const Predicate& c : children_)
                if (c.evaluate(read)) return true;
            return false;
        case Node::Not:
            return children_.empty() || !children_.front().evaluate(read);
    }
    return false;
}

std::string Predicate::display() const {
    if (node_ == Node::Field) {
        std::string out = field_;
        out += ' ';
        out += cmp_text(cmp_);
        out += ' ';
        out += display_value(value_);
        return out;
    }
    std::string out = node_ == Node::All ? "all(" : node_ == Node::Any ? "any(" : "not(";
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (i > 0) out += ", ";
        out += children_[i].display();
    }
    out += ')';
    return out;
}

}  // namespace morvik
