#include "parser/fields.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "parser/cards.hpp"
#include "parser/slot16.hpp"
#include "parser/swar.hpp"
#include "platform/numbers.hpp"

namespace morvik {

namespace {

// An 8-byte slot holding a right-aligned integer ("      42", "  -1234"),
// the shape of nearly every id in a standard-format mesh, converted with a
// few word operations instead of a loop per byte. Any other content (tabs,
// trailing blanks, a blank slot, a stray byte) gives false, and the general
// reader decides.
bool parse_right_aligned_8(const char* p, std::int64_t& out) {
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

}  // namespace

bool parse_int_field_into(std::string_view bytes, std::int64_t& out) {
    if (bytes.size() == 8 && parse_right_aligned_8(bytes.data(), out)) return true;
    std::string_view t = trim_field(bytes);
    if (t.empty()) return false;
    return numbers::parse_int_into(t, out);
}

std::optional<std::int64_t> parse_int_field(std::string_view bytes) {
    std::int64_t v;
    if (!parse_int_field_into(bytes, v)) return std::nullopt;
    return v;
}

bool parse_float_field_into(std::string_view bytes, double& out) {
    if (bytes.size() == 16 && slot16::read(bytes.data(), out)) return true;
    std::string_view t = trim_field(bytes);
    if (t.empty()) return false;
    // Other short texts (comma-separated tokens, 10-byte fields, values
    // written left-aligned) take the same path once right-aligned.
    if (t.size() <= 16 && slot16::read_text(t.data(), t.size(), out)) return true;
    if (numbers::parse_double_into(t, out)) return true;

    // The solver's other forms need a rewritten copy; only reached when the
    // plain read failed, so ordinary numbers never allocate.
    std::string s(t);
    bool changed = false;
    for (char& c : s)
        if (c == 'd' || c == 'D') { c = 'E'; changed = true; }
    if (changed && numbers::parse_double_into(s, out)) return true;

    // An exponent without its letter: 1.5-3 is 1.5E-3.
    for (std::size_t p = 1; p < s.size(); ++p) {
        if ((s[p] == '+' || s[p] == '-') && ((s[p - 1] >= '0' && s[p - 1] <= '9') || s[p - 1] == '.')) {
            s.insert(p, 1, 'E');
            return numbers::parse_double_into(s, out);
        }
    }
    return false;
}

std::optional<double> parse_float_field(std::string_view bytes) {
    double v;
    if (!parse_float_field_into(bytes, v)) return std::nullopt;
    return v;
}

std::optional<double> parse_float_plain(std::string_view text) {
    std::string_view t = trim_unicode_whitespace(text);
    if (t.empty()) return std::nullopt;
    return numbers::parse_double(t);
}

std::int64_t float_to_int(double v) {
    if (std::isnan(v)) return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::int64_t parse_int_lenient(std::string_view bytes) {
    if (auto i = parse_int_field(bytes)) return *i;
    if (auto f = parse_float_field(bytes)) return float_to_int(*f);
    return 0;
}

}  // namespace morvik
