// Field numbers in the forms the solver accepts.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "parser/swar.hpp"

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

namespace detail {

// An 8-byte slot holding a right-aligned integer ("      42", "  -1234"),
// the shape of nearly every id in a standard-format mesh, converted with a
// few word operations instead of a loop per byte. Any other content (tabs,
// trailing blanks, a blank slot, a stray byte) gives false, and the general
// reader decides. Inline, so that the loops reading millions of mesh ids
// take it without a call.
inline bool parse_right_aligned_8(const char* p, std::int64_t& out) {
    constexpr std::uint64_t kOnes = swar::kOnes;
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t not_space = swar::not_space_bytes(w);
    if (not_space == 0) return false;
    const unsigned lead = static_cast<unsigned>(std::countr_zero(not_space)) / 8;  // leading spaces
    bool negative = false;
    unsigned first = lead;
    const char sign = p[lead];
    if (sign == '-' || sign == '+') {
        negative = sign == '-';
        if (++first == 8) return false;  // a sign without digits
    }
    // Bytes before the first digit (spaces, the sign) become '0'.
    const std::uint64_t digit_mask = ~std::uint64_t{0} << (8 * first);
    std::uint64_t d = (w & digit_mask) | ((kOnes * 0x30) & ~digit_mask);
    // Every byte must now be '0'..'9'.
    if (((d & (kOnes * 0xF0)) != kOnes * 0x30) || (((d + kOnes * 0x06) & (kOnes * 0xF0)) != kOnes * 0x30))
        return false;
    const auto v = static_cast<std::int64_t>(swar::eight_digits(d - kOnes * 0x30));
    out = negative ? -v : v;
    return true;
}

}  // namespace detail

// parse_int_field_into past its 8-byte fast path: trimmed, then read.
bool parse_int_field_trimmed(std::string_view bytes, std::int64_t& out);

inline bool parse_int_field_into(std::string_view bytes, std::int64_t& out) {
    if (bytes.size() == 8 && detail::parse_right_aligned_8(bytes.data(), out)) return true;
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
