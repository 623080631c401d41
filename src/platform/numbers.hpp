// The one decimal reader and writer of 64-bit floats and integers: correctly
// rounded parsing and shortest round-trip formatting, on byte ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvik::numbers {

// A whole text as a decimal integer: optional sign, then ASCII digits only.
// Nothing else is allowed; out of the signed 64-bit range gives nullopt.
std::optional<std::int64_t> parse_int(std::string_view text);

// A whole text as a decimal float, correctly rounded: optional sign, digits
// with an optional point, optional exponent, or inf / infinity / nan in any
// case. Magnitudes beyond the range round to infinity or zero.
std::optional<double> parse_double(std::string_view text);

// The same two readers with the value written through `out` (left alone on
// failure) and success returned: the form for bulk loops, where a returned
// optional costs a round trip through memory per number.
bool parse_int_into(std::string_view text, std::int64_t& out);
bool parse_double_into(std::string_view text, double& out);

// Shortest text that reads back to exactly `v`, never in exponent form
// (fixed notation), e.g. 0.1, 100.0 is "100" (no point for a whole number),
// -0.0 is "-0", 1e-7 is "0.0000001". NaN and infinities as "NaN", "inf",
// "-inf".
std::string format_fixed(double v);

// Shortest round-trip text in whichever form is shorter (may use exponent),
// as std::to_chars writes it: 1e+20, 1000, nan, inf.
std::string format_shortest(double v);

// The shorter of the fixed form (format_fixed) and the exponent form
// (shortest digits, one before the point, 'e' and the exponent without '+'
// or leading zeros: 1e20, 2.5e-5, 1e2), the fixed one when both are as long:
// 100.0 is "100", 1e20 is "1e20", 1e-7 is "1e-7". NaN and the infinities as
// "NaN", "inf", "-inf". The text of a float written into a field, where
// columns are few.
std::string format_compact(double v);

// Appends decimal forms to `out` without temporary strings.
void append_int(std::string& out, std::int64_t v);
void append_fixed(std::string& out, double v);

}  // namespace morvik::numbers
