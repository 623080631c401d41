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
// Performance note: the shape of both slots is judged from three 16-bit
// masks (digits, blanks, signs) with a few integer operations and one
// branch; the digits are combined by multiply-adds on 16-bit lanes and the
// signs put in on the vector, with no branch and no table.
[[gnu::always_inline]] inline bool read_pair_sse2(const char* p, std::int64_t& a, std::int64_t& b) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i minus = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
    const auto digits = static_cast<std::uint32_t>(_mm_movemask_epi8(is_digit));
    const auto blanks = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    const auto signs = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(minus, _mm_cmpeq_epi8(v, _mm_set1_epi8('+')))));
    // Per slot (bits 0-7 and 8-15): the bytes that are not digits, `lead`,
    // must be a run from the slot's start short of its last byte (adding 1
    // to each half then carries out of the run and never into the other
    // half); all blanks but the run's last, which may be a sign.
    const std::uint32_t lead = ~digits & 0xFFFFu;
    const std::uint32_t past = lead + 0x0101u;        // per half: the first digit's bit
    const std::uint32_t sign_at = (past >> 1) & 0x7F7Fu;  // per half: the bit before it
    const std::uint32_t bad = (lead & 0x8080u) | (lead & past) | (lead & ~(blanks | (sign_at & signs)));
    if (bad != 0) return false;

    // Digit values in place, blanks and signs 0.
    const __m128i eights = swar::two_eight_digits_vector(_mm_and_si128(d, is_digit));
    // A slot holding a minus sign: its lane of all ones (the sum of its
    // minus bytes is not zero), its value negated as (x ^ -1) - -1.
    const __m128i negative = _mm_cmpgt_epi32(
        _mm_shuffle_epi32(_mm_sad_epu8(minus, _mm_setzero_si128()), _MM_SHUFFLE(2, 0, 2, 0)), _mm_setzero_si128());
    const __m128i values = _mm_sub_epi32(_mm_xor_si128(eights, negative), negative);
    const auto both = static_cast<std::int64_t>(_mm_cvtsi128_si64(values));
    a = static_cast<std::int32_t>(both & 0xFFFFFFFF);
    b = both >> 32;
    return true;
}
#endif

[[gnu::always_inline]] inline bool read(const char* p, std::int64_t& out) { return read_swar(p, out); }

[[gnu::always_inline]] inline bool read_pair(const char* p, std::int64_t& a, std::int64_t& b) {
#if defined(__SSE2__)
    return read_pair_sse2(p, a, b);
#else
    return read_pair_scalar(p, a, b);
#endif
}

}  // namespace morvik::slot8
