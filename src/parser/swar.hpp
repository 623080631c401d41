// Digits read eight at a time in a 64-bit word (SIMD within a register):
// the one home of the arithmetic shared by the fixed-width field readers.
#pragma once

#include <cstdint>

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

}  // namespace morvik::swar
