// The 16-byte decimal slot: the coordinate field of a standard-format node
// ("     -804.318945", " 6.000000238E-01"), read exactly without the general
// number routine. Two kernels with one contract, both always built:
//   read_scalar  the plain reference, byte by byte;
//   read_sse2    the fast kernel (x86-64), checking all 16 bytes at once.
// `read` is the fastest one built. Native tests run both over the same
// seeded slots and require identical answers.
//
// Contract. A slot is accepted when it is: blanks, an optional sign, then
// digits with at most one point running to the end of the slot, or to byte
// 12 when bytes 12..15 hold an exponent E+dd / E-dd (either case of E); at
// least one digit. The digits must form an integer m <= 2^53 and the scale
// (exponent minus digits after the point) lie within +-22; then m and the
// power of ten are exact doubles and one multiplication or division rounds
// once, giving the correctly rounded value. Any other slot gives false
// (nothing written) and the general reader decides.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parser/swar.hpp"

namespace morvik::slot16 {

bool read_scalar(const char* slot, double& out);

// A trimmed text of 1 to 16 bytes, right-aligned behind blanks into a slot
// and read as above.
bool read_text_scalar(const char* text, std::size_t n, double& out);
#if defined(__SSE2__)
bool read_text_sse2(const char* text, std::size_t n, double& out);
#endif

namespace detail {

// Sixteen 0xFF bytes, then zeros: the 16 bytes from 15 - q are 0xFF for
// bytes 0 to q of a slot and 0 after.
alignas(32) inline constexpr unsigned char kUpTo[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The last step of every kernel: m and the scale checked, one rounding, the
// sign put in as a bit so that "-0.0" keeps it.
[[gnu::always_inline]] inline bool finish(std::uint64_t m, int exponent, bool negative, double& out) {
    if (m == 0) exponent = 0;  // zero in any scale
    if (m > (std::uint64_t{1} << 53) || static_cast<unsigned>(exponent + 22) > 44u) return false;
    const double mantissa = static_cast<double>(static_cast<std::int64_t>(m));
    const double magnitude =
        exponent < 0 ? mantissa / kExactPow10[-exponent] : mantissa * kExactPow10[exponent];
    out = std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) | (std::uint64_t{negative} << 63));
    return true;
}

}  // namespace detail

#if defined(__SSE2__)
// Any slot, exponent or not: the SSE2 kernel's general path.
bool read_sse2_general(__m128i v, double& out);

// Performance note: the shape is judged from a few byte masks of one
// register (digits, points, blanks, then signs) with a handful of integer
// operations and one branch; the point is squeezed out with a mask loaded
// from a sliding window (no broadcast, no loop) and the digits converted
// sixteen at a time by multiply-adds; no byte is looked at singly. A slot
// whose byte 12 is a digit or the point (a mesh coordinate, "-804.318945")
// has no exponent and at most 15 digits after its point: its checks fold to
// constants and it takes the short path below, inline; every other slot
// takes the general path, which also reads exponents.
[[gnu::always_inline]] inline bool read_sse2_register(const __m128i v, double& out) {
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const auto digits = static_cast<unsigned>(_mm_movemask_epi8(is_digit));
    const auto points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
    const unsigned body = digits | points;
    if ((body & (1u << 12)) == 0) [[unlikely]]
        return read_sse2_general(v, out);
    // The mantissa runs from its first byte to the end of the slot with at
    // most one point; it holds a digit (byte 12 or, that being the point,
    // bytes 13 to 15). Before it blanks, the last of which may be a sign.
    const auto blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    const __m128i minus = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
    const auto minuses = static_cast<unsigned>(_mm_movemask_epi8(minus));
    const auto signs =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(minus, _mm_cmpeq_epi8(v, _mm_set1_epi8('+')))));
    const unsigned first = body & (0u - body);  // the mantissa's first byte, as a bit
    const unsigned before = first - 1;
    const unsigned sign_bit = (first >> 1) & signs;
    if (body + first != 0x10000u || (points & (points - 1)) != 0 || ((blanks | sign_bit) & before) != before)
        return false;

    // Digit values in place, every other byte (blanks, sign, point) 0.
    __m128i values = _mm_and_si128(d, is_digit);
    int fraction = 0;
    if (points != 0) {
        // Close the gap of the point: bytes up to it take their left neighbour.
        const int q = std::countr_zero(points);
        fraction = 15 - q;
        const __m128i upto = _mm_loadu_si128(reinterpret_cast<const __m128i*>(detail::kUpTo + 15 - q));
        values = _mm_or_si128(_mm_and_si128(upto, _mm_slli_si128(values, 1)), _mm_andnot_si128(upto, values));
    }
    const std::uint64_t both = swar::two_eight_digits(values);
    const std::uint64_t m = (both & 0xFFFFFFFFu) * 100000000u + (both >> 32);
    // As detail::finish with a scale of 0 to -15: always in range, and a
    // zero mantissa divides to zero.
    if (m > (std::uint64_t{1} << 53)) return false;
    const double magnitude = static_cast<double>(static_cast<std::int64_t>(m)) / detail::kExactPow10[fraction];
    out = std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) |
                                (std::uint64_t{(minuses & sign_bit) != 0} << 63));
    return true;
}

[[gnu::always_inline]] inline bool read_sse2(const char* slot, double& out) {
    return read_sse2_register(_mm_loadu_si128(reinterpret_cast<const __m128i*>(slot)), out);
}
#endif

[[gnu::always_inline]] inline bool read(const char* slot, double& out) {
#if defined(__SSE2__)
    return read_sse2(slot, out);
#else
    return read_scalar(slot, out);
#endif
}

inline bool read_text(const char* text, std::size_t n, double& out) {
#if defined(__SSE2__)
    return read_text_sse2(text, n, out);
#else
    return read_text_scalar(text, n, out);
#endif
}

}  // namespace morvik::slot16
