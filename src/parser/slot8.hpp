// The 8-byte integer slot: an id of a standard-format mesh line ("      42",
// "   -1234"), read without trimming or a loop per digit. Kernels with one
// contract, all always built:
//   read_scalar       the plain reference, byte by byte;
//   read_swar         one slot in a 64-bit word (SIMD within a register);
//   read_pair_scalar  two adjacent slots by the reference;
//   read_pair_sse2    two adjacent slots in one 16-byte register (x86-64):
//                     the element lines of a mesh are runs of such pairs.
// `read` and `read_pair` are the fastest ones built. Native tests run every
// kernel over the same seeded slots and require identical answers.
//
// Contract. A slot is accepted when it is: blanks (0x20 only), an optional
// sign, then one to eight digits running to the end of the slot. Its value
// is then at most 99,999,999 in magnitude. Any other slot gives false
// (nothing written) and the general reader decides; a pair is accepted only
// when both of its slots are.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parser/swar.hpp"

namespace morvik::slot8 {

inline bool read_scalar(const char* p, std::int64_t& out) {
    unsigned start = 8;
    while (start > 0 && p[start - 1] >= '0' && p[start - 1] <= '9') --start;
    if (start == 8) return false;
    unsigned i = start;
    bool negative = false;
    if (i > 0 && (p[i - 1] == '-' || p[i - 1] == '+')) negative = p[--i] == '-';
    while (i > 0)
        if (p[--i] != ' ') return false;
    std::int64_t v = 0;
    for (unsigned k = start; k < 8; ++k) v = v * 10 + (p[k] - '0');
    out = negative ? -v : v;
    return true;
}

[[gnu::always_inline]] inline bool read_swar(const char* p, std::int64_t& out) {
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

inline bool read_pair_scalar(const char* p, std::int64_t& a, std::int64_t& b) {
    std::int64_t x, y;
    if (!read_scalar(p, x) || !read_scalar(p + 8, y)) return false;
    a = x;
    b = y;
    return true;
}

#if defined(__SSE2__)
// Performance note: the shape of both slots is judged from four 16-bit masks
// (digits, blanks, signs, minus signs) with a handful of integer operations
// and one branch; the digits are combined by three multiply-adds on 16-bit
// lanes (pairs, quads, then the two eight-digit values), with no table and
// no branch per byte.
[[gnu::always_inline]] inline bool read_pair_sse2(const char* p, std::int64_t& a, std::int64_t& b) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i minus = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
    const __m128i sign = _mm_or_si128(minus, _mm_cmpeq_epi8(v, _mm_set1_epi8('+')));
    const auto digits = static_cast<std::uint32_t>(_mm_movemask_epi8(is_digit));
    const auto blanks = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    const auto signs = static_cast<std::uint32_t>(_mm_movemask_epi8(sign));
    // Per half (bits 0-7, 8-15; 0xFEFE keeps a rule from reaching across
    // the halves): every byte a digit, blank or sign; the last one a digit;
    // no non-digit after a digit; no blank after a non-blank; a sign only
    // right before a digit (so at most one, just before the digits).
    const std::uint32_t bad = ((digits | blanks | signs) ^ 0xFFFFu) | ((digits & 0x8080u) ^ 0x8080u) |
                              ((((digits << 1) & ~digits) | ((~blanks << 1) & blanks)) & 0xFEFEu) |
                              (signs & ~(digits >> 1));
    if (bad != 0) return false;
    const auto negative = static_cast<std::uint32_t>(_mm_movemask_epi8(minus));

    // Digit values in place, blanks and signs 0.
    const std::uint64_t both = swar::two_eight_digits(_mm_and_si128(d, is_digit));
    const auto x = static_cast<std::int64_t>(both & 0xFFFFFFFFu);
    const auto y = static_cast<std::int64_t>(both >> 32);
    // Negated without a branch: signs of ids follow no pattern worth learning.
    const std::int64_t mx = -static_cast<std::int64_t>((negative & 0x00FFu) != 0);
    const std::int64_t my = -static_cast<std::int64_t>((negative & 0xFF00u) != 0);
    a = (x ^ mx) - mx;
    b = (y ^ my) - my;
    return true;
}
#endif

inline bool read(const char* p, std::int64_t& out) { return read_swar(p, out); }

inline bool read_pair(const char* p, std::int64_t& a, std::int64_t& b) {
#if defined(__SSE2__)
    return read_pair_sse2(p, a, b);
#else
    return read_pair_scalar(p, a, b);
#endif
}

}  // namespace morvik::slot8
