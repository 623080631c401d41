// The expression machine: a stack of values, one pass over the code.
#include <cmath>
#include <cstdint>
#include <limits>

#include "schema/structure.hpp"

namespace morvik {

namespace {

using Tag = ExprValue::Tag;

bool is_number(const ExprValue& v) { return v.tag == Tag::Int || v.tag == Tag::Float; }
double as_double(const ExprValue& v) { return v.tag == Tag::Int ? static_cast<double>(v.i) : v.f; }

// Equality as the expressions define it: numbers by value (1 == 1.0), texts
// byte for byte, null equal only to null; lists are never equal to anything.
bool equal(const ExprValue& a, const ExprValue& b) {
    if (a.tag == Tag::Null || b.tag == Tag::Null) return a.tag == b.tag;
    if (is_number(a) && is_number(b)) {
        if (a.tag == Tag::Int && b.tag == Tag::Int) return a.i == b.i;
        return as_double(a) == as_double(b);
    }
    if (a.tag == Tag::Text && b.tag == Tag::Text) return a.text == b.text;
    return false;
}

// Ordering: numbers with numbers, texts with texts; anything else (null
// included) makes every ordered comparison false.
bool ordered(const ExprValue& a, const ExprValue& b, int& cmp) {
    if (is_number(a) && is_number(b)) {
        if (a.tag == Tag::Int && b.tag == Tag::Int) {
            cmp = a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
            return true;
        }
        const double x = as_double(a), y = as_double(b);
        if (std::isnan(x) || std::isnan(y)) return false;
        cmp = x < y ? -1 : (x > y ? 1 : 0);
        return true;
    }
    if (a.tag == Tag::Text && b.tag == Tag::Text) {
        const int c = a.text.compare(b.text);
        cmp = c < 0 ? -1 : (c > 0 ? 1 : 0);
        return true;
    }
    return false;
}

ExprValue boolean(bool b) { return ExprValue::of_int(b ? 1 : 0); }

// + - * on numbers: whole numbers stay whole unless they overflow; / always
// gives a float (and null when dividing by zero). Null or text gives null.
ExprValue arithmetic(ExprOp op, const ExprValue& a, const ExprValue& b) {
    if (!is_number(a) || !is_number(b)) return {};
    if (op != ExprOp::Div && a.tag == Tag::Int && b.tag == Tag::Int) {
        std::int64_t r = 0;
        bool overflow = false;
        switch (op) {
            case ExprOp::Add: overflow = __builtin_add_overflow(a.i, b.i, &r); break;
            case ExprOp::Sub: overflow = __builtin_sub_overflow(a.i, b.i, &r); break;
            default: overflow = __builtin_mul_overflow(a.i, b.i, &r); break;
        }
        if (!overflow) return ExprValue::of_int(r);
    }
    const double x = as_double(a), y = as_double(b);
    switch (op) {
        case ExprOp::Add: return ExprValue::of_float(x + y);
        case ExprOp::Sub: return ExprValue::of_float(x - y);
        case ExprOp::Mul: return ExprValue::of_float(x * y);
        default: return y == 0.0 ? ExprValue{} : ExprValue::of_float(x / y);
    }
}

bool member(const ExprValue& v, const ExprValue& list, const ExprConstants* constants) {
    if (v.tag == Tag::Null || list.tag != Tag::List || constants == nullptr) return false;
    for (std::uint32_t k = 0; k < list.list_count; ++k) {
        const std::uint32_t at = list.list_first + k;
        if (at >= constants->list_items.size()) return false;
        const std::uint32_t c = constants->list_items[at];
        if (c < constants->values.size() && equal(v, constants->values[c])) return true;
    }
    return false;
}

// A whole number as an int, saturating; non-finite values give null.
ExprValue whole(double x) {
    if (!std::isfinite(x)) return {};
    if (x >= 9.2233720368547758e18) return ExprValue::of_int(std::numeric_limits<std::int64_t>::max());
    if (x <= -9.2233720368547758e18) return ExprValue::of_int(std::numeric_limits<std::int64_t>::min());
    return ExprValue::of_int(static_cast<std::int64_t>(x));
}

}  // namespace

bool truthy(const ExprValue& v) {
    switch (v.tag) {
        case Tag::Null: return false;
        case Tag::Int: return v.i != 0;
        case Tag::Float: return v.f != 0.0;
        case Tag::Text: return !v.text.empty();
        case Tag::List: return v.list_count != 0;
    }
    return false;
}

std::uint64_t count_of(const ExprValue& v) {
    if (v.tag == Tag::Int) return v.i > 0 ? static_cast<std::uint64_t>(v.i) : 0;
    if (v.tag == Tag::Float) {
        if (!(v.f > 0.0)) return 0;  // also NaN
        if (v.f >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(v.f);
    }
    return 0;
}

ExprValue evaluate(std::span<const std::uint32_t> code, const ExprScope& scope) {
    // Expressions of the library are a handful of operations deep.
    constexpr std::size_t kDepth = 32;
    ExprValue stack[kDepth];
    std::size_t top = 0;
    auto need = [&](std::size_t n) { return top >= n; };
    std::size_t pc = 0;
    while (pc < code.size()) {
        const auto op = static_cast<ExprOp>(code[pc] & 0xFFu);
        const std::uint32_t arg = code[pc] >> 8;
        ++pc;
        switch (op) {
            case ExprOp::Const:
                if (top == kDepth || scope.constants == nullptr || arg >= scope.constants->values.size()) return {};
                stack[top++] = scope.constants->values[arg];
                break;
            case ExprOp::Name:
                if (top == kDepth) return {};
                stack[top++] = arg < scope.slots.size() ? scope.slots[arg] : ExprValue{};
                break;
            case ExprOp::More:
                if (top == kDepth) return {};
                stack[top++] = boolean(scope.more);
                break;
            case ExprOp::Option: {
                if (top == kDepth || scope.constants == nullptr || arg >= scope.constants->values.size()) return {};
                const ExprValue& word = scope.constants->values[arg];
                bool found = false;
                for (const std::string& w : scope.options) found = found || w == word.text;
                stack[top++] = boolean(found);
                break;
            }
            case ExprOp::Not:
                if (!need(1)) return {};
                stack[top - 1] = boolean(!truthy(stack[top - 1]));
                break;
            case ExprOp::Neg: {
                if (!need(1)) return {};
                ExprValue& v = stack[top - 1];
                if (v.tag == Tag::Int && v.i != std::numeric_limits<std::int64_t>::min()) v.i = -v.i;
                else if (v.tag == Tag::Int) v = ExprValue::of_float(-static_cast<double>(v.i));
                else if (v.tag == Tag::Float) v.f = -v.f;
                else v = {};
                break;
            }
            case ExprOp::Abs: {
                if (!need(1)) return {};
                ExprValue& v = stack[top - 1];
                if (v.tag == Tag::Int && v.i < 0) {
                    v = v.i == std::numeric_limits<std::int64_t>::min() ? ExprValue::of_float(-static_cast<double>(v.i))
                                                                        : ExprValue::of_int(-v.i);
                } else if (v.tag == Tag::Float) {
                    v.f = std::fabs(v.f);
                } else if (v.tag != Tag::Int) {
                    v = {};
                }
                break;
            }
            case ExprOp::Ceil: {
                if (!need(1)) return {};
                ExprValue& v = stack[top - 1];
                if (v.tag == Tag::Float) v = whole(std::ceil(v.f));
                else if (v.tag != Tag::Int) v = {};
                break;
            }
            case ExprOp::Add: case ExprOp::Sub: case ExprOp::Mul: case ExprOp::Div:
            case ExprOp::Eq: case ExprOp::Ne: case ExprOp::Lt: case ExprOp::Le:
            case ExprOp::Gt: case ExprOp::Ge: case ExprOp::In: case ExprOp::NotIn: {
                if (!need(2)) return {};
                const ExprValue b = stack[--top];
                ExprValue& a = stack[top - 1];
                int cmp = 0;
                switch (op) {
                    case ExprOp::Eq: a = boolean(equal(a, b)); break;
                    case ExprOp::Ne: a = boolean(!equal(a, b)); break;
                    case ExprOp::Lt: a = boolean(ordered(a, b, cmp) && cmp < 0); break;
                    case ExprOp::Le: a = boolean(ordered(a, b, cmp) && cmp <= 0); break;
                    case ExprOp::Gt: a = boolean(ordered(a, b, cmp) && cmp > 0); break;
                    case ExprOp::Ge: a = boolean(ordered(a, b, cmp) && cmp >= 0); break;
                    case ExprOp::In: a = boolean(member(a, b, scope.constants)); break;
                    case ExprOp::NotIn: a = boolean(!member(a, b, scope.constants)); break;
                    default: a = arithmetic(op, a, b); break;
                }
                break;
            }
            case ExprOp::If: {
                if (!need(3)) return {};
                const ExprValue otherwise = stack[--top];
                const ExprValue then = stack[--top];
                ExprValue& c = stack[top - 1];
                c = truthy(c) ? then : otherwise;
                break;
            }
            case ExprOp::AndJump: case ExprOp::OrJump: {
                // `a and b` is a when a is false, else b; `a or b` the reverse.
                // Jumps go forward, to the end at most: one back would loop.
                if (!need(1) || arg < pc || arg > code.size()) return {};
                const bool t = truthy(stack[top - 1]);
                if ((op == ExprOp::AndJump) != t) {
                    pc = arg;
                } else {
                    --top;
                }
                break;
            }
            default:
                return {};
        }
    }
    return top == 1 ? stack[0] : ExprValue{};
}

}  // namespace morvik
