// Every line of a buffer with whether it holds a comma, found in one pass:
// the cut of a mesh block of millions of short lines, where a call to memchr
// per line costs more than the line's own reading. Two kernels with one
// contract, both always built:
//   scan_lines_scalar  the plain reference, byte by byte;
//   scan_lines_sse2    16 bytes at a time (x86-64): line feeds and commas
//                      as two bit masks per step (wider steps measured
//                      slower: the scan is bound by memory, not by steps);
//                      a line as long as the one before is confirmed where
//                      it stands instead of searched (a mesh's lines).
// The same for counting line feeds (line numbers): count_line_feeds, 64
// bytes a step.
// `scan_lines` is the fastest one built. Native tests run both over the same
// seeded buffers, cut at every alignment, and require identical calls.
//
// Contract. fn(line, has_comma) is called for each line in order: the bytes
// before each LF (a CR before it is kept: callers trim fields), then the
// bytes after the last LF when there are any. has_comma says whether the
// line holds a ',' (a free-format card). Nothing is skipped: blank and
// comment lines are passed like any other. When fn returns a bool, false
// stops the scan; the scan returns whether it went to the end. Scanned with
// Commas false, the lines are cut by their line feeds alone and has_comma is
// always false (a walk that only counts lines).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvik {

namespace detail {
// fn(line, has_comma) as a continue flag, for callables that return nothing
// or a bool.
template <class F>
[[gnu::always_inline]] inline bool call_scanned(F& fn, std::string_view line, bool comma) {
    if constexpr (std::is_same_v<decltype(fn(line, comma)), bool>) {
        return fn(line, comma);
    } else {
        fn(line, comma);
        return true;
    }
}

// The byte-by-byte scan of [p, end), continuing a line that started at
// `line` with `comma` telling whether it held a comma before p.
template <bool Commas, class F>
bool scan_lines_from(const char* p, const char* end, const char* line, bool comma, F& fn) {
    for (; p < end; ++p) {
        if (*p == '\n') {
            if (!call_scanned(fn, std::string_view(line, static_cast<std::size_t>(p - line)), comma)) return false;
            line = p + 1;
            comma = false;
        } else if (Commas && *p == ',') {
            comma = true;
        }
    }
    if (line < end) return call_scanned(fn, std::string_view(line, static_cast<std::size_t>(end - line)), comma);
    return true;
}
}  // namespace detail

template <bool Commas = true, class F>
bool scan_lines_scalar(std::string_view bytes, F&& fn) {
    return detail::scan_lines_from<Commas>(bytes.data(), bytes.data() + bytes.size(), bytes.data(), false, fn);
}

#if defined(__SSE2__)
namespace detail {
// Whether any of the n bytes at p (n <= 16 * chunks, chunks >= 1; the loads
// read 16 * chunks bytes) is an LF or (with Commas) a comma: one compare
// pair per 16 bytes, gathered in the register. From 16 bytes on, the last
// load ends at byte n (it overlaps the one before) and nothing needs
// masking.
template <bool Commas>
inline bool any_feed_or_comma(const char* p, std::size_t n, std::size_t chunks, __m128i lf, __m128i cm) {
    auto hits = [&](const char* q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        return Commas ? _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cm)) : _mm_cmpeq_epi8(v, lf);
    };
    if (n < 16) return (static_cast<unsigned>(_mm_movemask_epi8(hits(p))) & ((1u << n) - 1)) != 0;
    __m128i any = hits(p + n - 16);
    for (std::size_t k = 0; k + 1 < chunks; ++k) any = _mm_or_si128(any, hits(p + 16 * k));
    return _mm_movemask_epi8(any) != 0;
}
}  // namespace detail

// 1. A line as long as the one before it (the lines of a mesh block written
//    by one program all are) is confirmed where it stands: its LF where
//    expected, and no LF or comma before it, with one compare pair per 16
//    bytes and one branch per line.
// 2. Any other line: its LF searched 16 bytes at a time, commas noted on
//    the way.
// Performance note: step 1 replaces the search's branch per LF found (taken
// at a different byte of each 16 for lines of 49 or 57 bytes, so often
// mispredicted) by a branch that goes the same way for every line of a mesh.
template <bool Commas = true, class F>
bool scan_lines_sse2(std::string_view bytes, F&& fn) {
    constexpr std::size_t kMaxStride = 128;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cm = _mm_set1_epi8(',');
    std::size_t stride = 0;  // the last line's length with its LF; 0: none yet
    std::size_t chunks = 0;  // 16-byte loads that cover the bytes before its LF
    std::size_t reach = 0;   // bytes step 1 reads: max(stride, 16 * chunks)
    while (p < end) {
        // The hardware's own prefetch stops at the end of each 4 KiB page:
        // asking a page ahead keeps a mesh streaming (measured: the node ids
        // of a 57 MB mesh read in half the time).
        if (end - p > 4096) _mm_prefetch(p + 4096, _MM_HINT_T0);
        const char* feed;  // the line's LF, or `end` for a last line without one
        bool comma = false;
        if (stride != 0 && static_cast<std::size_t>(end - p) >= reach && p[stride - 1] == '\n' &&
            !detail::any_feed_or_comma<Commas>(p, stride - 1, chunks, lf, cm)) {
            feed = p + stride - 1;
        } else {
            const char* q = p;
            feed = nullptr;
            while (end - q >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
                const auto feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
                const auto commas = Commas ? static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cm))) : 0u;
                if (feeds != 0) {
                    const auto at = static_cast<unsigned>(std::countr_zero(feeds));
                    comma = comma || (commas & ((1u << at) - 1)) != 0;
                    feed = q + at;
                    break;
                }
                comma = comma || commas != 0;
                q += 16;
            }
            if (!feed) {
                for (; q < end && *q != '\n'; ++q) comma = comma || (Commas && *q == ',');
                feed = q;
            }
            const auto length = static_cast<std::size_t>(feed - p) + 1;
            stride = length <= kMaxStride ? length : 0;
            chunks = length <= 1 ? 1 : (length + 14) / 16;
            reach = std::max(stride, 16 * chunks);
        }
        // One call for both kinds of line, so that fn is inlined once.
        if (!detail::call_scanned(fn, std::string_view(p, static_cast<std::size_t>(feed - p)), comma)) return false;
        if (feed == end) break;
        p = feed + 1;
    }
    return true;
}

// The number of LF bytes, 64 at a time: each byte lane of an accumulator
// counts the matches in its column (a match compares as -1, subtracted),
// and every 252 steps of 16 bytes, before a lane can pass 255, the lanes are
// summed (psadbw). No popcount: without the POPCNT instruction (not in the
// x86-64 baseline) it is a library call per word.
inline std::uint64_t count_line_feeds_sse2(std::string_view bytes) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t n = 0;
    while (end - p >= 64) {
        __m128i acc = zero;
        const auto rounds = std::min<std::size_t>(static_cast<std::size_t>(end - p) / 64, 63);
        for (std::size_t r = 0; r < rounds; ++r, p += 64) {
            // A page ahead, as in scan_lines_sse2.
            if (end - p > 4096) _mm_prefetch(p + 4096, _MM_HINT_T0);
            for (int k = 0; k < 4; ++k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
                acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, lf));
            }
        }
        const __m128i sums = _mm_sad_epu8(acc, zero);
        n += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
    for (; p < end; ++p) n += *p == '\n';
    return n;
}
#endif

// The number of LF bytes, byte by byte: the reference.
inline std::uint64_t count_line_feeds_scalar(std::string_view bytes) {
    std::uint64_t n = 0;
    for (char c : bytes) n += c == '\n';
    return n;
}

inline std::uint64_t count_line_feeds(std::string_view bytes) {
#if defined(__SSE2__)
    return count_line_feeds_sse2(bytes);
#else
    return count_line_feeds_scalar(bytes);
#endif
}

template <bool Commas = true, class F>
bool scan_lines(std::string_view bytes, F&& fn) {
#if defined(__SSE2__)
    return scan_lines_sse2<Commas>(bytes, fn);
#else
    return scan_lines_scalar<Commas>(bytes, fn);
#endif
}

}  // namespace morvik
