#include "params/expression.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "platform/numbers.hpp"

namespace morvik {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

struct Failed {
    ExpressionError error;
};

// A recursive-descent evaluator: one pass over the text, values computed as
// the grammar is recognised. Errors unwind as Failed (this file only).
//
//   expression := term { ('+' | '-') term }
//   term       := unary { ('*' | '/') unary }
//   unary      := ('+' | '-') unary | power
//   power      := primary [ '**' unary ]
//   primary    := number | '&' name | name | name '(' arguments ')' | '(' expression ')'
class Evaluator {
public:
    Evaluator(std::string_view text, const NameLookup& lookup) : s_(text), lookup_(lookup) {}

    Number run() {
        skip_blanks();
        if (at_end()) fail_syntax("empty expression");
        Number v = expression();
        skip_blanks();
        if (!at_end()) fail_syntax(std::string("unexpected '") + s_[i_] + "'");
        return v;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t depth_ = 0;
    const NameLookup& lookup_;

    [[noreturn]] void fail(ExpressionFailure f, std::string message, std::string name = {}) {
        throw Failed{ExpressionError{f, std::move(message), std::move(name)}};
    }
    [[noreturn]] void fail_syntax(const std::string& what) {
        fail(ExpressionFailure::Syntax, what + " at column " + std::to_string(i_ + 1));
    }

    bool at_end() const { return i_ >= s_.size(); }
    void skip_blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    }
    bool take(char c) {
        skip_blanks();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool peek_power() {
        skip_blanks();
        return i_ + 1 < s_.size() && s_[i_] == '*' && s_[i_ + 1] == '*';
    }

    struct Deeper {
        Evaluator& e;
        explicit Deeper(Evaluator& ev) : e(ev) {
            if (++e.depth_ > kMaxExpressionDepth) e.fail_syntax("expression nested too deeply");
        }
        ~Deeper() { --e.depth_; }
    };

    Number expression() {
        Deeper guard(*this);
        Number v = term();
        for (;;) {
            if (take('+')) {
                v = add(v, term(), false);
            } else if (take('-')) {
                v = add(v, term(), true);
            } else {
                return v;
            }
        }
    }

    Number term() {
        Number v = unary();
        for (;;) {
            if (take('*')) {
                v = multiply(v, unary());
            } else if (take('/')) {
                v = divide(v, unary());
            } else {
                return v;
            }
        }
    }

    Number unary() {
        Deeper guard(*this);
        if (take('+')) return unary();
        if (take('-')) return negate(unary());
        return power();
    }

    Number power() {
        Number base = primary();
        if (peek_power()) {
            i_ += 2;
            Deeper guard(*this);
            return raise(base, unary());
        }
        return base;
    }

    Number primary() {
        skip_blanks();
        if (at_end()) fail_syntax("a value is missing");
        const char c = s_[i_];
        if (c == '(') {
            ++i_;
            Number v = expression();
            if (!take(')')) fail_syntax("')' expected");
            return v;
        }
        if (is_digit(c) || (c == '.' && i_ + 1 < s_.size() && is_digit(s_[i_ + 1]))) return number();
        if (c == '&') {
            ++i_;
            const std::size_t start = i_;
            while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
            if (i_ == start) fail_syntax("a name must follow '&'");
            return parameter(s_.substr(start, i_ - start));
        }
        if (is_name_start(c)) {
            const std::size_t start = i_;
            while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
            std::string_view name = s_.substr(start, i_ - start);
            skip_blanks();
            if (i_ < s_.size() && s_[i_] == '(') {
                ++i_;
                return call(name);
            }
            return parameter(name);
        }
        fail_syntax(std::string("unexpected '") + c + "'");
    }

    // digits [. digits] [exponent] | . digits [exponent]; an exponent is
    // e, E, d or D with an optional sign and digits. Integer without point
    // or exponent.
    Number number() {
        const std::size_t start = i_;
        bool integer = true;
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        if (i_ < s_.size() && s_[i_] == '.') {
            integer = false;
            ++i_;
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        std::string text(s_.substr(start, i_ - start));
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E' || s_[i_] == 'd' || s_[i_] == 'D')) {
            std::size_t j = i_ + 1;
            if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
            if (j < s_.size() && is_digit(s_[j])) {
                integer = false;
                text += 'e';
                text.append(s_.substr(i_ + 1, j - i_ - 1));
                i_ = j;
                while (i_ < s_.size() && is_digit(s_[i_])) text += s_[i_++];
            }
        }
        if (i_ < s_.size() && is_name_start(s_[i_])) fail_syntax("malformed number");
        if (integer) {
            std::optional<std::int64_t> v = numbers::parse_int(text);
            if (!v) fail(ExpressionFailure::Overflow, "integer " + text + " is out of range");
            return Number::of_integer(*v);
        }
        std::optional<double> v = numbers::parse_double(text);
        if (!v || !std::isfinite(*v)) fail(ExpressionFailure::NotFinite, "number " + text + " is out of range");
        return Number::of_real(*v);
    }

    Number parameter(std::string_view name) {
        std::string n(name);
        NameValue found = lookup_(name);
        switch (found.state) {
            case NameValue::State::Unknown:
                fail(ExpressionFailure::UnknownName, "parameter '" + n + "' is not defined", n);
            case NameValue::State::Unusable:
                fail(ExpressionFailure::UnusableName, "parameter '" + n + "' " + found.why, n);
            case NameValue::State::Value: break;
        }
        switch (found.value.type) {
            case ParameterType::Integer: return Number::of_integer(found.value.integer);
            case ParameterType::Real: return Number::of_real(found.value.real);
            case ParameterType::Character:
                fail(ExpressionFailure::UnusableName, "parameter '" + n + "' is a character parameter", n);
        }
        return Number::of_integer(0);
    }

    std::vector<Number> arguments() {
        std::vector<Number> args;
        if (take(')')) return args;
        for (;;) {
            args.push_back(expression());
            if (take(')')) return args;
            if (!take(',')) fail_syntax("',' or ')' expected");
        }
    }

    // ---- arithmetic ----

    Number checked_real(double v, const char* what) {
        if (!std::isfinite(v)) fail(ExpressionFailure::NotFinite, std::string(what) + " is not a finite number");
        return Number::of_real(v);
    }
    [[noreturn]] void overflow() { fail(ExpressionFailure::Overflow, "integer overflow"); }

    Number add(Number a, Number b, bool subtract) {
        if (a.is_integer && b.is_integer) {
            std::int64_t r;
            if (subtract ? __builtin_sub_overflow(a.integer, b.integer, &r)
                         : __builtin_add_overflow(a.integer, b.integer, &r))
                overflow();
            return Number::of_integer(r);
        }
        return checked_real(subtract ? a.as_real() - b.as_real() : a.as_real() + b.as_real(), "the sum");
    }
    Number multiply(Number a, Number b) {
        if (a.is_integer && b.is_integer) {
            std::int64_t r;
            if (__builtin_mul_overflow(a.integer, b.integer, &r)) overflow();
            return Number::of_integer(r);
        }
        return checked_real(a.as_real() * b.as_real(), "the product");
    }
    Number divide(Number a, Number b) {
        if (a.is_integer && b.is_integer) {
            if (b.integer == 0) fail(ExpressionFailure::DivisionByZero, "division by zero");
            if (a.integer == std::numeric_limits<std::int64_t>::min() && b.integer == -1) overflow();
            return Number::of_integer(a.integer / b.integer);  // truncates toward zero, as Fortran
        }
        if (b.as_real() == 0.0) fail(ExpressionFailure::DivisionByZero, "division by zero");
        return checked_real(a.as_real() / b.as_real(), "the quotient");
    }
    Number negate(Number a) {
        if (a.is_integer) {
            if (a.integer == std::numeric_limits<std::int64_t>::min()) overflow();
            return Number::of_integer(-a.integer);
        }
        return Number::of_real(-a.real);
    }
    // Integer powers as Fortran computes them: exact, and for a negative
    // exponent 1 / base**|n| in integer division (0 unless the base is 1 or -1).
    Number raise(Number a, Number b) {
        if (a.is_integer && b.is_integer) {
            const std::int64_t base = a.integer;
            std::int64_t n = b.integer;
            if (n < 0) {
                if (base == 0) fail(ExpressionFailure::DivisionByZero, "division by zero (0 to a negative power)");
                if (base == 1) return Number::of_integer(1);
                if (base == -1) return Number::of_integer(n % 2 == 0 ? 1 : -1);
                return Number::of_integer(0);
            }
            std::int64_t result = 1, factor = base;
            while (n > 0) {
                if (n & 1)
                    if (__builtin_mul_overflow(result, factor, &result)) overflow();
                n >>= 1;
                if (n > 0 && __builtin_mul_overflow(factor, factor, &factor)) overflow();
            }
            return Number::of_integer(result);
        }
        if (b.is_integer) {
            if (a.real == 0.0 && b.integer < 0)
                fail(ExpressionFailure::DivisionByZero, "division by zero (0 to a negative power)");
            return checked_real(std::pow(a.as_real(), static_cast<double>(b.integer)), "the power");
        }
        if (a.as_real() == 0.0 && b.real < 0.0)
            fail(ExpressionFailure::DivisionByZero, "division by zero (0 to a negative power)");
        return checked_real(std::pow(a.as_real(), b.real), "the power");
    }

    // ---- functions ----

    void arity(std::string_view name, const std::vector<Number>& args, std::size_t n) {
        if (args.size() != n)
            fail(ExpressionFailure::Arguments, std::string(name) + " takes " + std::to_string(n) +
                                                   (n == 1 ? " value" : " values") + ", not " +
                                                   std::to_string(args.size()));
    }

    Number to_integer(double v, std::string_view fn) {
        // Doubles at or beyond 2^63 do not fit; the limits are exact doubles.
        if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
            fail(ExpressionFailure::Overflow, std::string(fn) + " is out of the integer range");
        return Number::of_integer(static_cast<std::int64_t>(v));
    }

    Number call(std::string_view written) {
        std::string fn;
        for (char c : written) fn += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        std::vector<Number> args = arguments();
        auto real1 = [&](double (*f)(double)) {
            arity(fn, args, 1);
            const double x = args[0].as_real();
            return checked_real(f(x), (fn + "(" + numbers::format_shortest(x) + ")").c_str());
        };
        if (fn == "sqrt") return real1([](double x) { return std::sqrt(x); });
        if (fn == "exp") return real1([](double x) { return std::exp(x); });
        if (fn == "log") return real1([](double x) { return x > 0 ? std::log(x) : std::nan(""); });
        if (fn == "log10") return real1([](double x) { return x > 0 ? std::log10(x) : std::nan(""); });
        if (fn == "sin") return real1([](double x) { return std::sin(x); });
        if (fn == "cos") return real1([](double x) { return std::cos(x); });
        if (fn == "tan") return real1([](double x) { return std::tan(x); });
        if (fn == "csc") return real1([](double x) { return 1.0 / std::sin(x); });
        if (fn == "sec") return real1([](double x) { return 1.0 / std::cos(x); });
        if (fn == "ctn") return real1([](double x) { return 1.0 / std::tan(x); });
        if (fn == "asin") return real1([](double x) { return std::asin(x); });
        if (fn == "acos") return real1([](double x) { return std::acos(x); });
        if (fn == "atan") return real1([](double x) { return std::atan(x); });
        if (fn == "sinh") return real1([](double x) { return std::sinh(x); });
        if (fn == "cosh") return real1([](double x) { return std::cosh(x); });
        if (fn == "tanh") return real1([](double x) { return std::tanh(x); });
        if (fn == "asinh") return real1([](double x) { return std::asinh(x); });
        if (fn == "acosh") return real1([](double x) { return std::acosh(x); });
        if (fn == "atanh") return real1([](double x) { return std::atanh(x); });
        if (fn == "float") {
            arity(fn, args, 1);
            return Number::of_real(args[0].as_real());
        }
        if (fn == "aint") return real1([](double x) { return std::trunc(x); });
        if (fn == "anint") return real1([](double x) { return std::round(x); });
        if (fn == "int") {
            arity(fn, args, 1);
            return args[0].is_integer ? args[0] : to_integer(std::trunc(args[0].real), fn);
        }
        if (fn == "nint") {
            arity(fn, args, 1);
            return args[0].is_integer ? args[0] : to_integer(std::round(args[0].real), fn);
        }
        if (fn == "abs") {
            arity(fn, args, 1);
            if (!args[0].is_integer) return Number::of_real(std::fabs(args[0].real));
            return args[0].integer < 0 ? negate(args[0]) : args[0];
        }
        if (fn == "atan2") {
            arity(fn, args, 2);
            if (args[0].as_real() == 0.0 && args[1].as_real() == 0.0)
                fail(ExpressionFailure::NotFinite, "atan2(0, 0) is undefined");
            return checked_real(std::atan2(args[0].as_real(), args[1].as_real()), "atan2(...)");
        }
        if (fn == "mod") {
            arity(fn, args, 2);
            if (args[0].is_integer && args[1].is_integer) {
                if (args[1].integer == 0) fail(ExpressionFailure::DivisionByZero, "mod(..., 0): division by zero");
                if (args[1].integer == -1) return Number::of_integer(0);
                return Number::of_integer(args[0].integer % args[1].integer);  // sign of the first, as Fortran
            }
            if (args[1].as_real() == 0.0) fail(ExpressionFailure::DivisionByZero, "mod(..., 0): division by zero");
            return checked_real(std::fmod(args[0].as_real(), args[1].as_real()), "mod(...)");
        }
        if (fn == "sign") {
            // |a| with the sign of b (b = 0 counts as positive).
            arity(fn, args, 2);
            const bool negative = args[1].as_real() < 0.0;
            if (args[0].is_integer && args[1].is_integer) {
                Number m = args[0].integer < 0 ? negate(args[0]) : args[0];
                return negative ? negate(m) : m;
            }
            const double m = std::fabs(args[0].as_real());
            return Number::of_real(negative ? -m : m);
        }
        if (fn == "min" || fn == "max") {
            if (args.size() < 2)
                fail(ExpressionFailure::Arguments, fn + " takes two or more values, not " + std::to_string(args.size()));
            bool all_integer = true;
            for (const Number& a : args) all_integer = all_integer && a.is_integer;
            const bool want_max = fn == "max";
            Number best = args[0];
            for (std::size_t k = 1; k < args.size(); ++k) {
                const bool better = all_integer ? (want_max ? args[k].integer > best.integer : args[k].integer < best.integer)
                                                : (want_max ? args[k].as_real() > best.as_real()
                                                            : args[k].as_real() < best.as_real());
                if (better) best = args[k];
            }
            return all_integer ? best : Number::of_real(best.as_real());
        }
        fail(ExpressionFailure::UnknownFunction, "unknown function '" + std::string(written) + "'");
    }
};

}  // namespace

std::variant<Number, ExpressionError> evaluate_expression(std::string_view text, const NameLookup& lookup) {
    Evaluator e(text, lookup);
    try {
        return e.run();
    } catch (Failed& f) {
        return std::move(f.error);
    }
}

std::vector<std::string> expression_names(std::string_view text) {
    // The evaluator's tokens without its arithmetic: a failing operation must
    // not hide the names after it.
    std::vector<std::string> out;
    auto add = [&](std::string_view name) {
        for (const std::string& known : out)
            if (known == name) return;
        out.emplace_back(name);
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (is_digit(c) || c == '.') {
            while (i < text.size() && (is_digit(text[i]) || text[i] == '.')) ++i;
            if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
                std::size_t j = i + 1;
                if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
                if (j < text.size() && is_digit(text[j])) {
                    i = j;
                    while (i < text.size() && is_digit(text[i])) ++i;
                }
            }
        } else if (c == '&' || is_name_start(c)) {
            const std::size_t start = c == '&' ? i + 1 : i;
            i = start;
            while (i < text.size() && is_name_char(text[i])) ++i;
            std::size_t j = i;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            const bool is_call = c != '&' && j < text.size() && text[j] == '(';
            if (i > start && !is_call) add(text.substr(start, i - start));
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace morvik
