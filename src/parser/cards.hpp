// Cards and fields: how card lines are picked out of a block body and cut
// into field texts. Every reader of keyword data goes through these. This
// layer knows lines, columns and numbers only; what a card means (schemas,
// the library's card structure) is decided above it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "parser/card_format.hpp"
#include "parser/line_scan.hpp"
#include "parser/swar.hpp"
#include "platform/utf8.hpp"

namespace morvik {

inline bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Leading spaces/tabs and trailing blank bytes removed. Inline: the bulk
// readers trim every field they parse.
inline std::string_view trim_field(std::string_view bytes) {
    std::size_t b = 0;
    while (b < bytes.size() && (bytes[b] == ' ' || bytes[b] == '\t')) ++b;
    std::size_t e = bytes.size();
    while (e > b && is_blank_byte(bytes[e - 1])) --e;
    return bytes.substr(b, e - b);
}
// trim_field, then decoded: UTF-8 as it is, anything else as Latin-1.
inline std::string field_text(std::string_view bytes) { return decode_text(trim_field(bytes)); }

// Blank cards. The solver reads a blank line inside a block as a card whose
// fields are all blank; blank lines after the block's last card carry no
// card. Every card reader below follows that rule: a run of blank lines is
// held back until a later card line shows that it lies inside the block.

// Schema-free view: fixed 8/20-byte chunks or comma-split, per line. A blank
// card is an empty list. Lines of encrypted sections are no cards.
std::vector<std::vector<std::string>> raw_cards(std::string_view body, CardFormat format);

// Calls fn(line) for each card line of a body as raw_cards counts them:
// trailing CR removed, a line with '$' in its very first column skipped
// (unlike for_each_data_line, an indented '$' line is a card here), encrypted
// sections skipped, blank lines passed as blank cards when a card line
// follows them. `line` points into the body.
template <class F>
void for_each_raw_card_line(std::string_view body, F&& fn);

// How one card line is cut when its layout is known: the columns of its
// fields (start and width of each, in the block's format), or, for a card of
// one text field, the whole line as one text (commas included).
struct LineCut {
    std::uint64_t line_start = 0;  // offset of the line in the body
    bool whole = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> columns;  // (start, width) per field
};

// raw_cards, with the lines listed in `cuts` (sorted by line_start) cut by
// their fields' columns instead of chunks: a fixed-format line gives one
// text per field that starts before the line's end (text past the last
// field's columns is no field); a free-format line is comma-split as always,
// unless it is whole.
std::vector<std::vector<std::string>> raw_cards(std::string_view body, CardFormat format,
                                                std::span<const LineCut> cuts);

// Calls fn(line) for each card line of a body: trailing CR/LF removed, '$'
// lines (also indented ones) and encrypted sections skipped, blank lines
// inside the body passed as blank cards, leading blanks kept so that columns
// hold. A callable that takes fn(line, has_comma) is also told whether the
// line holds a comma (a free-format card), found by the same pass that cuts
// the lines. When fn returns a bool, false stops the walk. Returns whether
// the walk went to the end. The second form also sets `encrypted` when the body
// holds a line of an encrypted section's markers (a piece of a body that
// starts inside a section sees its end marker).
template <class F>
bool for_each_data_line(std::string_view body, F&& fn);
template <class F>
bool for_each_data_line(std::string_view body, F&& fn, bool& encrypted);

// Whether a body holds an encrypted section (a line starting with its begin
// or end marker).
bool holds_encrypted_section(std::string_view body);

std::vector<std::string_view> data_lines(std::string_view body);

// Whether a line (trailing CR/LF already removed) is a card line: neither
// blank nor a '$' comment. The cut points of parallel reads sit right after
// such a line, so that a blank run never straddles two pieces.
bool is_card_line(std::string_view line);

// Raw byte range of field `index` of a card line whose fields have the given
// standard widths: the index-th comma-separated token in a free-format line,
// else the fixed columns of the field in `format`.
std::optional<std::string_view> field_slice(std::string_view line, std::span<const std::uint64_t> widths,
                                            std::size_t index, CardFormat format);

std::vector<std::string> split_fixed_widths(std::string_view line, const std::vector<std::uint64_t>& widths);

// ---- inline definitions ----

// First byte in [p, e) that is neither a space nor a tab, or e. Card lines
// of right-aligned fields start with runs of blanks, so whole words of eight
// spaces are passed at once.
inline const char* skip_spaces_and_tabs(const char* p, const char* e) {
    while (e - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t other = swar::not_space_bytes(w);
        if (other == 0) {
            p += 8;
            continue;
        }
        p += std::countr_zero(other) / 8;
        if (*p != '\t') return p;
        ++p;
    }
    while (p < e && (*p == ' ' || *p == '\t')) ++p;
    return p;
}

namespace detail {
// fn(line) or fn(line, has_comma) as a continue flag, for callables that
// return nothing or a bool.
template <class F>
[[gnu::always_inline]] inline bool call_line(F& fn, std::string_view line, bool comma) {
    if constexpr (std::is_invocable_v<F&, std::string_view, bool>) {
        return call_scanned(fn, line, comma);
    } else if constexpr (std::is_same_v<decltype(fn(line)), bool>) {
        return fn(line);
    } else {
        fn(line);
        return true;
    }
}
}  // namespace detail

namespace detail {
// Encrypted sections (vendor materials are shipped so): from a line starting
// "-----BEGIN PGP MESSAGE-----" to one starting "-----END PGP MESSAGE-----",
// both included, the lines are ciphertext, never cards.
inline constexpr std::string_view kPgpBegin = "-----BEGIN PGP MESSAGE-----";
inline constexpr std::string_view kPgpEnd = "-----END PGP MESSAGE-----";
inline bool starts_with(const char* q, const char* e, std::string_view word) {
    return static_cast<std::size_t>(e - q) >= word.size() && std::memcmp(q, word.data(), word.size()) == 0;
}

// The line after the end of an encrypted section whose first line starts at
// p, or `end` when the section runs to the end of the text.
inline const char* past_encrypted(const char* p, const char* end) {
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* line_end = nl ? nl : end;
        const char* q = skip_spaces_and_tabs(p, line_end);
        p = nl ? nl + 1 : end;
        if (starts_with(q, line_end, kPgpEnd)) return p;
    }
    return end;
}

// Passes the blank lines among [from, to) to fn (comment lines and encrypted
// sections skipped): a held-back blank run, once a card line after it shows
// it is inside the body.
template <class F>
bool emit_blank_cards(const char* from, const char* to, F& fn) {
    while (from < to) {
        const char* nl = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(to - from)));
        const char* line_end = nl ? nl : to;
        const char* e = line_end;
        while (e > from && (e[-1] == '\r' || e[-1] == '\n')) --e;
        const char* q = skip_spaces_and_tabs(from, e);
        if (q != e && starts_with(q, e, kPgpBegin)) {
            from = past_encrypted(from, to);
            continue;
        }
        if (q == e && !call_line(fn, std::string_view(from, static_cast<std::size_t>(e - from)), false)) return false;
        from = nl ? nl + 1 : to;
    }
    return true;
}

// The lines are cut by the line scan (line_scan.hpp), which also tells
// whether each holds a comma; an encrypted section is passed over line by
// line up to the line that starts with its end marker.
template <class F>
bool walk_data_lines(std::string_view body, F& fn, bool* encrypted) {
    const char* held = nullptr;  // start of a blank run not yet known to be inside the body
    bool in_section = false;     // inside an encrypted section
    // Commas are looked for only when fn is told of them; the walk is
    // inlined into the scan, which calls it once per line.
    constexpr bool commas = std::is_invocable_v<F&, std::string_view, bool>;
    return scan_lines<commas>(body, [&](std::string_view raw, bool comma) __attribute__((always_inline)) -> bool {
        const char* p = raw.data();
        const char* e = p + raw.size();
        while (e > p && e[-1] == '\r') --e;
        const char* q = skip_spaces_and_tabs(p, e);
        if (in_section) [[unlikely]] {
            if (starts_with(q, e, kPgpEnd)) in_section = false;
            return true;
        }
        if (q == e) {
            if (held == nullptr) held = p;
            return true;
        }
        if (*q == '-' && (starts_with(q, e, kPgpBegin) || starts_with(q, e, kPgpEnd))) [[unlikely]] {
            // Like comments, the section leaves a blank run before it held.
            if (encrypted) *encrypted = true;
            in_section = starts_with(q, e, kPgpBegin);
            return true;
        }
        if (*q == '$') return true;
        if (held != nullptr) [[unlikely]] {
            if (!emit_blank_cards(held, p, fn)) return false;
            held = nullptr;
        }
        return call_line(fn, std::string_view(p, static_cast<std::size_t>(e - p)), comma);
    });
}
}  // namespace detail

template <class F>
bool for_each_data_line(std::string_view body, F&& fn) {
    return detail::walk_data_lines(body, fn, nullptr);
}

template <class F>
void for_each_raw_card_line(std::string_view body, F&& fn) {
    std::size_t pos = 0;
    std::size_t held = std::string_view::npos;  // start of the blank lines since the last card
    bool secret = false;                        // inside an encrypted section
    while (pos < body.size()) {
        const std::size_t line_start = pos;
        const std::size_t nl = body.find('\n', pos);
        const std::size_t line_end = nl == std::string_view::npos ? body.size() : nl;
        std::string_view line = body.substr(pos, line_end - pos);
        pos = nl == std::string_view::npos ? body.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.front() == '$') continue;
        const char* e = line.data() + line.size();
        const char* q = skip_spaces_and_tabs(line.data(), e);
        if (secret || (q != e && *q == '-' && (detail::starts_with(q, e, detail::kPgpBegin) ||
                                               detail::starts_with(q, e, detail::kPgpEnd)))) {
            const bool begin = q != e && detail::starts_with(q, e, detail::kPgpBegin);
            const bool end = q != e && detail::starts_with(q, e, detail::kPgpEnd);
            secret = (secret || begin) && !end;
            continue;
        }
        bool only_blank = true;
        for (const char* k = q; k < e; ++k)
            if (!is_blank_byte(*k)) {
                only_blank = false;
                break;
            }
        if (only_blank) {
            if (held == std::string_view::npos) held = line_start;
            continue;
        }
        if (held != std::string_view::npos) {
            // The blank lines above this card lie inside the block: blank cards.
            std::size_t b = held;
            while (b < line_start) {
                const std::size_t bnl = body.find('\n', b);
                const std::size_t bend = bnl == std::string_view::npos ? body.size() : bnl;
                std::string_view blank = body.substr(b, bend - b);
                b = bnl == std::string_view::npos ? body.size() : bnl + 1;
                if (!blank.empty() && blank.back() == '\r') blank.remove_suffix(1);
                if (!blank.empty() && blank.front() == '$') continue;
                const char* be = blank.data() + blank.size();
                const char* bq = skip_spaces_and_tabs(blank.data(), be);
                bool all_blank = true;
                for (const char* k = bq; k < be; ++k)
                    if (!is_blank_byte(*k)) {
                        all_blank = false;
                        break;
                    }
                if (all_blank) fn(blank);
            }
            held = std::string_view::npos;
        }
        fn(line);
    }
}

template <class F>
bool for_each_data_line(std::string_view body, F&& fn, bool& encrypted) {
    return detail::walk_data_lines(body, fn, &encrypted);
}

}  // namespace morvik
