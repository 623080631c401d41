#include "parser/fields.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parser/cards.hpp"
#include "platform/numbers.hpp"

namespace morvik {

namespace {

// An 8-byte slot holding a right-aligned integer ("      42", "  -1234"),
// the shape of nearly every id in a standard-format mesh, converted with a
// few word operations instead of a loop per byte. Any other content (tabs,
// trailing blanks, a blank slot, a stray byte) gives false, and the general
// reader decides.
bool parse_right_aligned_8(const char* p, std::int64_t& out) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // High bit of each byte that is not a space.
    const std::uint64_t x = w ^ (kOnes * 0x20);
    const std::uint64_t not_space = (((x & (kOnes * 0x7F)) + kOnes * 0x7F) | x) & (kOnes * 0x80);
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
    d -= kOnes * 0x30;
    // Byte 0 holds the most significant digit: combine pairs, quads, then halves.
    d = (d * 10) + (d >> 8);
    d = (((d & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
         (((d >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >> 32;
    const auto v = static_cast<std::int64_t>(d);
    out = negative ? -v : v;
    return true;
}

// Eight ASCII digit values (0..9), byte 0 the most significant, as a number.
inline std::uint64_t eight_digits(std::uint64_t d) {
    d = (d * 10) + (d >> 8);
    return (((d & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((d >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >> 32;
}

constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A 16-byte slot holding a right-aligned decimal ("     -804.318945",
// " 6.000000238E-01"), the coordinate field of a standard-format node. The
// shape is checked on all 16 bytes at once; the digits (the point removed)
// are converted eight at a time. Like the general reader's short path the
// result is exact: digits m <= 2^53 and a power of ten within 10^22 are both
// exact doubles, so one multiplication or division rounds once. Anything
// else gives false and the general reader decides.
#if defined(__SSE2__)
bool parse_slot16(const __m128i v, double& out) {
    // The bytes once more for the few looked at singly (a whole-register
    // store forwards to byte loads).
    alignas(16) char p[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    const __m128i is_digit =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    const auto digits = static_cast<unsigned>(_mm_movemask_epi8(is_digit));
    const auto points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
    const auto spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));

    // An exponent of two digits may close the slot: E+dd or E-dd.
    int exponent = 0;
    unsigned end = 16;  // one past the mantissa
    if ((p[12] == 'e' || p[12] == 'E') && (p[13] == '+' || p[13] == '-') && (digits >> 14) == 3u) {
        const int e = (p[14] - '0') * 10 + (p[15] - '0');
        exponent = p[13] == '-' ? -e : e;
        end = 12;
    }
    const unsigned window = (1u << end) - 1;
    if ((digits & window) == 0) return false;
    const unsigned body = (digits | points) & window;
    const unsigned start = static_cast<unsigned>(std::countr_zero(body));
    const unsigned point_bits = points & window;
    if (body != (window & ~((1u << start) - 1)) || (point_bits & (point_bits - 1)) != 0) return false;
    // The sign, if any, sits just before the digits. Decided without a
    // branch: signs of coordinates follow no pattern a predictor could learn.
    const char before = start > 0 ? p[start - 1] : ' ';
    const bool negative = before == '-';
    const unsigned blank_count = start - static_cast<unsigned>(negative || before == '+');
    const unsigned blanks = (1u << blank_count) - 1;
    if ((spaces & blanks) != blanks) return false;

    // Digit values in place, every other byte (spaces, sign, point) 0.
    __m128i values = _mm_and_si128(_mm_sub_epi8(v, _mm_set1_epi8('0')), is_digit);
    int fraction = 0;
    if (points & window) {
        // Close the gap of the point: bytes up to it take their left neighbour.
        const int q = std::countr_zero(points);
        fraction = static_cast<int>(end) - 1 - q;
        const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i upto = _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(q + 1)));
        values = _mm_or_si128(_mm_and_si128(upto, _mm_slli_si128(values, 1)), _mm_andnot_si128(upto, values));
    }
    if (end == 12) values = _mm_slli_si128(_mm_and_si128(values, _mm_setr_epi32(-1, -1, -1, 0)), 4);
    const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(values));
    const auto second = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(values, values)));
    const std::uint64_t m = eight_digits(first) * 100000000ULL + eight_digits(second);
    exponent -= fraction;
    if (m == 0) exponent = 0;  // zero in any scale, and a valid table index
    if (m > (std::uint64_t{1} << 53) || exponent < -22 || exponent > 22) return false;
    const double mantissa = static_cast<double>(static_cast<std::int64_t>(m));
    const double magnitude = exponent < 0 ? mantissa / kExactPow10[-exponent] : mantissa * kExactPow10[exponent];
    out = std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) | (std::uint64_t{negative} << 63));
    return true;
}

// A trimmed text of 1 to 16 bytes as a 16-byte slot, right-aligned behind
// blanks. Built from loads that stay inside the text, in registers: a copy
// through memory would stall the 16-byte load on the byte stores.
__m128i right_aligned(const char* t, std::size_t n) {
    constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
    std::uint64_t low = kBlanks;
    std::uint64_t high;
    if (n >= 8) {
        std::uint64_t first;
        std::memcpy(&first, t, 8);
        std::memcpy(&high, t + n - 8, 8);
        if (n == 16) {
            low = first;
        } else if (n > 8) {
            low = (first << (8 * (16 - n))) | (kBlanks >> (8 * (n - 8)));
        }
    } else {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{static_cast<unsigned char>(t[i])} << (8 * i);
        high = (w << (8 * (8 - n))) | (kBlanks >> (8 * n));
    }
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}
#endif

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
#if defined(__SSE2__)
    if (bytes.size() == 16 &&
        parse_slot16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data())), out))
        return true;
#endif
    std::string_view t = trim_field(bytes);
    if (t.empty()) return false;
#if defined(__SSE2__)
    // Other short texts (comma-separated tokens, 10-byte fields, values
    // written left-aligned) take the same path once right-aligned.
    if (t.size() <= 16 && parse_slot16(right_aligned(t.data(), t.size()), out)) return true;
#endif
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
