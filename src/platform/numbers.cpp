#include "platform/numbers.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace morvik::numbers {

namespace {

// Enough for every double in fixed notation: 309 integer digits for the
// largest, 1074 fraction digits at most for the smallest subnormal would be
// the exact value, but the shortest round-trip form of 4.9e-324 needs 324.
constexpr std::size_t kFixedBuffer = 400;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equals_folded(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower(text[i]) != word[i]) return false;
    }
    return true;
}

// digits [ '.' digits ] with at least one digit, then an optional exponent
// of 'e' or 'E', an optional sign and at least one digit.
bool is_decimal_form(std::string_view s) {
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i == s.size()) return true;
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    return exponent_digits > 0 && i == s.size();
}

// from_chars reports magnitudes beyond the range without a value; strtod
// gives the correctly rounded infinity, zero or subnormal. It runs in the C
// locale so that the decimal point is always '.'.
double parse_out_of_range(std::string_view s) {
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    std::string copy(s);
    if (c_locale != static_cast<locale_t>(0)) return ::strtod_l(copy.c_str(), nullptr, c_locale);
    return std::strtod(copy.c_str(), nullptr);
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The short decimal forms that fill meshes (-12.5, 6.000000238E-01), read
// without the general routine: when the digits form an integer m <= 2^53 and
// the power of ten k is within 10^22, both m and 10^k are exact doubles, so
// one multiplication or division rounds the exact value once, to nearest,
// which is the correctly rounded result. Anything else (more digits, far
// exponents, malformed text) gives nullopt and takes the general route,
// which stays the judge of every form. `s` has no sign and is not empty.
bool parse_exact_short(std::string_view s, double& out) {
    const char* p = s.data();
    const char* const end = p + s.size();
    std::uint64_t m = 0;
    int significant = 0;
    int exponent = 0;
    bool any_digit = false;
    for (; p < end && is_digit(*p); ++p) {
        any_digit = true;
        if (m == 0 && *p == '0') continue;  // leading zeros carry no digit
        if (++significant > 19) return false;
        m = m * 10 + static_cast<unsigned>(*p - '0');
    }
    if (p < end && *p == '.') {
        for (++p; p < end && is_digit(*p); ++p) {
            any_digit = true;
            --exponent;
            if (m == 0 && *p == '0') continue;
            if (++significant > 19) return false;
            m = m * 10 + static_cast<unsigned>(*p - '0');
        }
    }
    if (!any_digit) return false;
    if (p < end) {
        if (*p != 'e' && *p != 'E') return false;
        ++p;
        bool negative_exponent = false;
        if (p < end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
        if (p == end || end - p > 4) return false;
        int e = 0;
        for (; p < end; ++p) {
            if (!is_digit(*p)) return false;
            e = e * 10 + (*p - '0');
        }
        exponent += negative_exponent ? -e : e;
    }
    if (m == 0) {
        out = 0.0;
        return true;
    }
    if (m > (std::uint64_t{1} << 53) || exponent < -22 || exponent > 22) return false;
    const double mantissa = static_cast<double>(m);
    out = exponent < 0 ? mantissa / kPow10[-exponent] : mantissa * kPow10[exponent];
    return true;
}

}  // namespace

bool parse_int_into(std::string_view text, std::int64_t& out) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return false;
    // Up to 18 digits cannot overflow: no range check per digit. This is the
    // form of nearly every id in a mesh, read millions of times per file.
    if (text.size() - i <= 18) {
        std::uint64_t magnitude = 0;
        for (; i < text.size(); ++i) {
            unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
            if (digit > 9) return false;
            magnitude = magnitude * 10 + digit;
        }
        out = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        return true;
    }
    // Accumulate the magnitude unsigned: the most negative value has no
    // positive counterpart.
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return false;
        std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
    std::int64_t v;
    if (!parse_int_into(text, v)) return std::nullopt;
    return v;
}

bool parse_double_into(std::string_view text, double& out) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    double value;
    if (!is_digit(s[0]) && s[0] != '.') {
        if (equals_folded(s, "inf") || equals_folded(s, "infinity")) {
            value = std::numeric_limits<double>::infinity();
        } else if (equals_folded(s, "nan")) {
            value = std::numeric_limits<double>::quiet_NaN();
        } else {
            return false;
        }
        out = negative ? -value : value;
        return true;
    }
    if (parse_exact_short(s, value)) {
        out = negative ? -value : value;
        return true;
    }
    if (!is_decimal_form(s)) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value,
                                     std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        value = parse_out_of_range(s);
    } else if (ec != std::errc() || end != s.data() + s.size()) {
        return false;
    }
    out = negative ? -value : value;
    return true;
}

std::optional<double> parse_double(std::string_view text) {
    double v;
    if (!parse_double_into(text, v)) return std::nullopt;
    return v;
}

void append_int(std::string& out, std::int64_t v) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void append_fixed(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    char buffer[kFixedBuffer];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

std::string format_fixed(double v) {
    std::string out;
    append_fixed(out, v);
    return out;
}

std::string format_compact(double v) {
    std::string fixed = format_fixed(v);
    if (!std::isfinite(v)) return fixed;
    char buffer[40];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
    std::string exp(buffer, result.ptr);
    // "2.5e-05" -> "2.5e-5", "1e+20" -> "1e20"
    const std::size_t e = exp.find('e');
    if (e != std::string::npos) {
        std::string digits = exp.substr(e + 1);
        bool negative = false;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
            negative = digits[0] == '-';
            digits.erase(0, 1);
        }
        const std::size_t nz = digits.find_first_not_of('0');
        digits = nz == std::string::npos ? "0" : digits.substr(nz);
        exp = exp.substr(0, e + 1) + (negative ? "-" : "") + digits;
    }
    return exp.size() < fixed.size() ? exp : fixed;
}

std::string format_shortest(double v) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

}  // namespace morvik::numbers
