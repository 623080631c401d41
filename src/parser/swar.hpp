// Digits read eight at a time in a 64-bit word (SIMD within a register), or
// sixteen at a time in a 16-byte register: the one home of the arithmetic
// shared by the fixed-width field readers.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvik::swar {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// High bit of each byte of `w` that is not a space.
inline std::uint64_t not_space_bytes(std::uint64_t w) {
    const std::uint64_t x = w ^ (kOnes * 0x20);
    return (((x & (kOnes * 0x7F)) + kOnes * 0x7F) | x) & (kOnes * 0x80);
}

// Eight digit values (0..9 per byte), byte 0 the most significant, as the
// number they spell: adjacent pairs, then quads, then the two halves are
// combined with one multiply each.
inline std::uint64_t eight_digits(std::uint64_t d) {
    d = (d * 10) + (d >> 8);
    return (((d & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((d >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
           32;
}

#if defined(__SSE2__)
// Sixteen digit values (0..9 per byte, byte 0 the most significant) as the
// two eight-digit numbers they spell, bytes 0-7 in 32-bit lane 0 and bytes
// 8-15 in lane 1 (lanes 2 and 3 repeat them): pairs, quads, then eights,
// each one multiply-add on 16-bit lanes (SSE2 has no byte multiply-add).
inline __m128i two_eight_digits_vector(__m128i values) {
    const __m128i tens = _mm_and_si128(values, _mm_set1_epi16(0x00FF));  // even bytes: the first of each pair
    const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(tens, _mm_set1_epi16(10)), _mm_srli_epi16(values, 8));
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100 * pair + next pair
    return _mm_madd_epi16(_mm_packs_epi32(quads, quads), _mm_set1_epi32(0x00012710));  // 10^4 * quad + next
}

// The same two numbers in the low and high 32 bits of a word.
inline std::uint64_t two_eight_digits(__m128i values) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(two_eight_digits_vector(values)));
}
#endif

}  // namespace morvik::swar
