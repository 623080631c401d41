// Field numbers in the forms the solver accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "parser/slot8.hpp"

namespace morvik {

// Trimmed, then an optional sign and decimal digits only; nullopt otherwise.
std::optional<std::int64_t> parse_int_field(std::string_view bytes);

// Trimmed, then a decimal float; else with D/d read as E; else with an E
// inserted before an exponent sign that lacks its letter (1.5-3).
std::optional<double> parse_float_field(std::string_view bytes);

// The same two readers writing the value through `out` (left alone when the
// text is not a number): the form the bulk columnar loops call.
inline bool parse_int_field_into(std::string_view bytes, std::int64_t& out);
bool parse_float_field_into(std::string_view bytes, double& out);

// parse_int_field_into past its 8-byte fast path: trimmed, then read.
bool parse_int_field_trimmed(std::string_view bytes, std::int64_t& out);

// An 8-byte slot holding a right-aligned integer ("      42", "  -1234"), the
// shape of nearly every id in a standard-format mesh, takes the word kernel
// of slot8.hpp; any other content, the general reader. Inline, so that the
// loops reading millions of mesh ids take it without a call.
inline bool parse_int_field_into(std::string_view bytes, std::int64_t& out) {
    if (bytes.size() == 8 && slot8::read(bytes.data(), out)) return true;
    return parse_int_field_trimmed(bytes, out);
}

// Unicode-white-space trimmed text read as a plain decimal float only.
std::optional<double> parse_float_plain(std::string_view text);

// Truncation toward zero, saturating; NaN gives 0.
std::int64_t float_to_int(double v);

// Integer, else float truncated, else 0: the rule for readers that accept a
// float where an integer is expected.
std::int64_t parse_int_lenient(std::string_view bytes);

}  // namespace morvik
