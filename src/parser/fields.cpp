#include "parser/fields.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "parser/cards.hpp"
#include "parser/slot16.hpp"
#include "platform/numbers.hpp"

namespace morvik {

bool parse_int_field_trimmed(std::string_view bytes, std::int64_t& out) {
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
