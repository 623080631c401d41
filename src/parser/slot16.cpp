#include "parser/slot16.hpp"

#include <cstdint>
#include <cstring>

namespace morvik::slot16 {

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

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
    return detail::finish(m, exponent - fraction, negative, out);
}

bool read_text_scalar(const char* text, std::size_t n, double& out) {
    char slot[16];
    std::memset(slot, ' ', 16 - n);
    std::memcpy(slot + 16 - n, text, n);
    return read_scalar(slot, out);
}

#if defined(__SSE2__)

bool read_sse2_general(const __m128i v, double& out) {
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i minus = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
    const auto digits = static_cast<unsigned>(_mm_movemask_epi8(is_digit));
    const auto points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
    const auto blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    const auto minuses = static_cast<unsigned>(_mm_movemask_epi8(minus));
    const auto signs =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(minus, _mm_cmpeq_epi8(v, _mm_set1_epi8('+')))));

    // An exponent of two digits may close the slot: E+dd or E-dd in bytes
    // 12 to 15; the mantissa then ends at byte 12.
    const auto tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 12)));
    const bool has_exponent = ((tail | 0x20u) & 0xFFu) == 'e' && (signs & (1u << 13)) != 0 && (digits >> 14) == 3u;
    const unsigned end = has_exponent ? 12 : 16;
    const unsigned window = has_exponent ? 0x0FFFu : 0xFFFFu;

    // The mantissa: digits and at most one point from its first byte to
    // `end`, at least one digit; before it blanks, the last of which may be
    // a sign.
    const unsigned body = (digits | points) & window;
    const unsigned first = body & (0u - body);  // the mantissa's first byte, as a bit
    const unsigned before = first - 1;
    const unsigned point_bits = points & window;
    const unsigned sign_bit = (first >> 1) & signs;
    if (body + first != window + 1 || (digits & window) == 0 || (point_bits & (point_bits - 1)) != 0 ||
        ((blanks | sign_bit) & before) != before)
        return false;
    const bool negative = (minuses & sign_bit) != 0;
    int exponent = 0;
    if (has_exponent) {
        const int e = static_cast<int>((tail >> 16) & 0xFFu) * 10 + static_cast<int>(tail >> 24) - 11 * '0';
        exponent = (minuses & (1u << 13)) != 0 ? -e : e;
    }

    // Digit values in place, every other byte (blanks, sign, point) 0.
    __m128i values = _mm_and_si128(d, is_digit);
    int fraction = 0;
    if (point_bits != 0) {
        // Close the gap of the point: bytes up to it take their left neighbour.
        const int q = std::countr_zero(point_bits);
        fraction = static_cast<int>(end) - 1 - q;
        const __m128i upto = _mm_loadu_si128(reinterpret_cast<const __m128i*>(detail::kUpTo + 15 - q));
        values = _mm_or_si128(_mm_and_si128(upto, _mm_slli_si128(values, 1)), _mm_andnot_si128(upto, values));
    }
    // The mantissa's last digit to byte 15, the exponent's digits dropped.
    if (has_exponent) values = _mm_slli_si128(_mm_and_si128(values, _mm_setr_epi32(-1, -1, -1, 0)), 4);
    const std::uint64_t both = swar::two_eight_digits(values);
    const std::uint64_t m = (both & 0xFFFFFFFFu) * 100000000u + (both >> 32);
    return detail::finish(m, exponent - fraction, negative, out);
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
