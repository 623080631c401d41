// Field numbers in the forms the solver accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvik {

// Trimmed, then an optional sign and decimal digits only; nullopt otherwise.
std::optional<std::int64_t> parse_int_field(std::string_view bytes);

// Trimmed, then a decimal float; else with D/d read as E; else with an E
// inserted before an exponent sign that lacks its letter (1.5-3).
std::optional<double> parse_float_field(std::string_view bytes);

// Unicode-white-space trimmed text read as a plain decimal float only.
std::optional<double> parse_float_plain(std::string_view text);

// Truncation toward zero, saturating; NaN gives 0.
std::int64_t float_to_int(double v);

// Integer, else float truncated, else 0: the rule for readers that accept a
// float where an integer is expected.
std::int64_t parse_int_lenient(std::string_view bytes);

}  // namespace morvik
