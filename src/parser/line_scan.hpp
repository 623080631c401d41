// Every line of a buffer with whether it holds a comma, found in one pass:
// the cut of a mesh block of millions of short lines, where a call to memchr
// per line costs more than the line's own reading. Two kernels with one
// contract, both always built:
//   scan_lines_scalar  the plain reference, byte by byte;
//   scan_lines_sse2    16 bytes at a time (x86-64): line feeds and commas
//                      as two bit masks per step.
// `scan_lines` is the fastest one built. Native tests run both over the same
// seeded buffers, cut at every alignment, and require identical calls.
//
// Contract. fn(line, has_comma) is called for each line in order: the bytes
// before each LF (a CR before it is kept: callers trim fields), then the
// bytes after the last LF when there are any. has_comma says whether the
// line holds a ',' (a free-format card). Nothing is skipped: blank and
// comment lines are passed like any other.
#pragma once

#include <bit>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvik {

namespace detail {
// The byte-by-byte scan of [p, end), continuing a line that started at
// `line` with `comma` telling whether it held a comma before p.
template <class F>
void scan_lines_from(const char* p, const char* end, const char* line, bool comma, F& fn) {
    for (; p < end; ++p) {
        if (*p == '\n') {
            fn(std::string_view(line, static_cast<std::size_t>(p - line)), comma);
            line = p + 1;
            comma = false;
        } else if (*p == ',') {
            comma = true;
        }
    }
    if (line < end) fn(std::string_view(line, static_cast<std::size_t>(end - line)), comma);
}
}  // namespace detail

template <class F>
void scan_lines_scalar(std::string_view bytes, F&& fn) {
    detail::scan_lines_from(bytes.data(), bytes.data() + bytes.size(), bytes.data(), false, fn);
}

#if defined(__SSE2__)
template <class F>
void scan_lines_sse2(std::string_view bytes, F&& fn) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    const char* line = p;
    bool comma = false;  // a comma seen in the current line before p
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cm = _mm_set1_epi8(',');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        auto commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cm)));
        while (feeds != 0) {
            const auto at = static_cast<unsigned>(std::countr_zero(feeds));
            const unsigned before = (1u << at) - 1;
            fn(std::string_view(line, static_cast<std::size_t>(p + at - line)), comma || (commas & before) != 0);
            line = p + at + 1;
            comma = false;
            commas &= ~(before | (1u << at));
            feeds &= feeds - 1;
        }
        comma = comma || commas != 0;
        p += 16;
    }
    detail::scan_lines_from(p, end, line, comma, fn);
}
#endif

template <class F>
void scan_lines(std::string_view bytes, F&& fn) {
#if defined(__SSE2__)
    scan_lines_sse2(bytes, fn);
#else
    scan_lines_scalar(bytes, fn);
#endif
}

}  // namespace morvik
