#include "validate/predicate.hpp"

#include <algorithm>
#include <utility>

#include "platform/assert.hpp"

namespace morvik {

Predicate Predicate::field(std::string name, Cmp cmp, RuleValue value) {
    auto p = std::make_shared<Impl>();
    p->node = Node::Field;
    p->field = std::move(name);
    p->cmp = cmp;
    p->value = std::move(value);
    return Predicate(std::move(p));
}

Result<void> Predicate::nesting(std::span<const Predicate> children) {
    for (const Predicate& c : children) {
        if (c.depth() >= kMaxDepth)
            return make_error(ErrorKind::Usage,
                              "predicates nest at most " + std::to_string(kMaxDepth) + " levels deep");
    }
    return {};
}

Predicate Predicate::combine(Node node, std::vector<Predicate> children) {
    MORVIK_ASSERT(nesting(children).ok(), "predicates are combined within the nesting limit");
    auto p = std::make_shared<Impl>();
    p->node = node;
    for (const Predicate& c : children) p->depth = std::max(p->depth, c.depth() + 1);
    p->children = std::move(children);
    return Predicate(std::move(p));
}

Predicate Predicate::all(std::vector<Predicate> children) { return combine(Node::All, std::move(children)); }

Predicate Predicate::any(std::vector<Predicate> children) { return combine(Node::Any, std::move(children)); }

Predicate Predicate::negate(Predicate child) {
    std::vector<Predicate> one;
    one.push_back(std::move(child));
    return combine(Node::Not, std::move(one));
}

bool Predicate::evaluate(const FieldReader& read) const {
    const Impl& p = *impl_;
    switch (p.node) {
        case Node::Field: {
            std::optional<RuleValue> v = read(p.field);
            return v && compare_values(*v, p.cmp, p.value);
        }
        case Node::All:
            for (const Predicate& c : p.children)
                if (!c.evaluate(read)) return false;
            return true;
        case Node::Any:
            for (const Predicate& c : p.children)
                if (c.evaluate(read)) return true;
            return false;
        case Node::Not:
            return p.children.empty() || !p.children.front().evaluate(read);
    }
    return false;
}

std::string Predicate::display() const {
    const Impl& p = *impl_;
    if (p.node == Node::Field) {
        std::string out = p.field;
        out += ' ';
        out += cmp_text(p.cmp);
        out += ' ';
        out += display_value(p.value);
        return out;
    }
    std::string out = p.node == Node::All ? "all(" : p.node == Node::Any ? "any(" : "not(";
    for (std::size_t i = 0; i < p.children.size(); ++i) {
        if (i > 0) out += ", ";
        out += p.children[i].display();
    }
    out += ')';
    return out;
}

}  // namespace morvik
