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
