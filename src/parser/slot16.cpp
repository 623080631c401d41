#include "parser/slot16.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parser/swar.hpp"

namespace morvik::slot16 {

namespace {

constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The last step of both kernels: m and the scale checked, one rounding, the
// sign put in as a bit so that "-0.0" keeps it.
inline bool finish(std::uint64_t m, int exponent, bool negative, double& out) {
    if (m == 0) exponent = 0;  // zero in any scale
    if (m > (std::uint64_t{1} << 53) || exponent < -22 || exponent > 22) return false;
    const double mantissa = static_cast<double>(static_cast<std::int64_t>(m));
    const double magnitude = exponent < 0 ? mantissa / kExactPow10[-exponent] : mantissa * kExactPow10[exponent];
    out = std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) | (std::uint64_t{negative} << 63));
    return true;
}

}  // namespace

bool read_scalar(const char* p, double& out) {
    int exponent = 0;
    std::size_t end = 16;
    if ((p[12] == 'e' || p[12] == 'E') && (p[13] == '+' || p[13] == '-') && is_digit(p[14]) && is_digit(p[15])) {
        const int e = (p[14] - '0') * 10 + (p[15] - '0');
        exponent = p[13] == '-' ? -e : e;
        end = 12;
    }
    // The body runs back from `end` over digits and at most one point.
    std::size_t start = end;
    int points = 0;
    while (start > 0 && (is_digit(p[start - 1]) || p[start - 1] == '.')) {
        points += p[start - 1] == '.';
        --start;
    }
    if (points > 1) return false;
    std::size_t i = start;
    bool negative = false;
    if (i > 0 && (p[i - 1] == '-' || p[i - 1] == '+')) negative = p[--i] == '-';
    while (i > 0)
        if (p[--i] != ' ') return false;

    std::uint64_t m = 0;
    int digits = 0;
    int fraction = 0;
    bool after_point = false;
    for (std::size_t k = start; k < end; ++k) {
        if (p[k] == '.') {
            after_point = true;
            continue;
        }
        m = m * 10 + static_cast<unsigned>(p[k] - '0');
        ++digits;
        fraction += after_point;
    }
    if (digits == 0) return false;
    return finish(m, exponent - fraction, negative, out);
}

bool read_text_scalar(const char* text, std::size_t n, double& out) {
    char slot[16];
    std::memset(slot, ' ', 16 - n);
    std::memcpy(slot + 16 - n, text, n);
    return read_scalar(slot, out);
}

#if defined(__SSE2__)

// Performance note: the shape is judged from three byte masks (digits,
// points, spaces) of one register, with no loop and no branch on the sign;
// the digits, the point squeezed out, are converted eight at a time.
bool read_sse2_register(const __m128i v, double& out) {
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
    if (point_bits) {
        // Close the gap of the point: bytes up to it take their left neighbour.
        const int q = std::countr_zero(point_bits);
        fraction = static_cast<int>(end) - 1 - q;
        const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i upto = _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(q + 1)));
        values = _mm_or_si128(_mm_and_si128(upto, _mm_slli_si128(values, 1)), _mm_andnot_si128(upto, values));
    }
    if (end == 12) values = _mm_slli_si128(_mm_and_si128(values, _mm_setr_epi32(-1, -1, -1, 0)), 4);
    const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(values));
    const auto second = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(values, values)));
    const std::uint64_t m = swar::eight_digits(first) * 100000000ULL + swar::eight_digits(second);
    return finish(m, exponent - fraction, negative, out);
}

bool read_sse2(const char* slot, double& out) {
    return read_sse2_register(_mm_loadu_si128(reinterpret_cast<const __m128i*>(slot)), out);
}

// Built from loads that stay inside the text, in registers: a copy through
// memory would stall the 16-byte load on the byte stores.
bool read_text_sse2(const char* t, std::size_t n, double& out) {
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
    return read_sse2_register(_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)), out);
}

#endif

}  // namespace morvik::slot16
