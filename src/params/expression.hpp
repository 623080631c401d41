// The arithmetic of *PARAMETER_EXPRESSION, evaluated as the solver does:
// Fortran-style expressions over integer and real numbers and previously
// defined parameters.
//
// The language:
//   numbers     1, 250 (integers); 1.5, .5, 2., 1e3, 1.5D-3 (reals)
//   names       &name or name: a parameter; a name followed by '(' is a
//               function (&name never is)
//   operators   ** (power, right-associative), then * and /, then unary
//               + and -, then binary + and -; parentheses group. So -2**2
//               is -4 and 2**-1 is allowed.
//   functions   abs  int nint aint anint float  sqrt exp log log10
//               sin cos tan csc sec ctn  asin acos atan atan2
//               sinh cosh tanh  asinh acosh atanh  mod sign  min max
//               (names in any case; min and max take two or more values)
//
// Integers stay integers as long as every operand is one: 2/5 is 0 and
// 7/-2 is -3 (truncated toward zero), while 2.0/5 is 0.4; a real operand
// makes the operation real. int, nint, and mod/sign/abs/min/max of integers
// give integers; every other function gives a real.
//
// Nothing is guessed: integer overflow, division by zero, a real result
// that is not finite (sqrt(-1), log(0), 1e200*1e200), an unknown name or
// function, a character parameter among numbers, and any syntax error make
// the whole expression fail with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "params/value.hpp"

namespace morvik {

// A number during evaluation: an integer or a real.
struct Number {
    bool is_integer = true;
    std::int64_t integer = 0;
    double real = 0.0;

    static Number of_integer(std::int64_t v) { return {true, v, 0.0}; }
    static Number of_real(double v) { return {false, 0, v}; }
    double as_real() const { return is_integer ? static_cast<double>(integer) : real; }
};

enum class ExpressionFailure : std::uint8_t {
    Syntax,          // not an expression (message says where)
    UnknownName,     // a parameter name with no visible definition (`name` holds it)
    UnusableName,    // a visible parameter that has no value or is a character one (`name` holds it)
    UnknownFunction,
    Arguments,       // a function called with the wrong number of values
    DivisionByZero,
    Overflow,        // an integer result outside 64 bits
    NotFinite,       // a real result that is infinite or not a number
};

struct ExpressionError {
    ExpressionFailure failure = ExpressionFailure::Syntax;
    std::string message;
    std::string name;  // UnknownName, UnusableName: the parameter
};

// What a name in an expression stands for.
struct NameValue {
    enum class State : std::uint8_t { Value, Unknown, Unusable } state = State::Unknown;
    ParameterValue value;  // State::Value
    std::string why;       // State::Unusable: why it cannot be used ("has no value")
};

using NameLookup = std::function<NameValue(std::string_view name)>;

// Evaluates `text`; names are looked up through `lookup`.
std::variant<Number, ExpressionError> evaluate_expression(std::string_view text, const NameLookup& lookup);

// The parameter names `text` refers to, in order of appearance, each once;
// empty for text that does not tokenize. Used to explain a failure (which
// later definitions an expression waits for).
std::vector<std::string> expression_names(std::string_view text);

// Deeper nesting than this (parentheses, signs, powers, calls) is refused,
// so that no text can exhaust the stack.
inline constexpr std::size_t kMaxExpressionDepth = 200;

}  // namespace morvik
