// Cards and fields: how card lines are picked out of a block body and cut
// into field texts. Every reader of keyword data goes through these.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file/keyword_text.hpp"
#include "parser/swar.hpp"
#include "platform/utf8.hpp"
#include "schema/schema.hpp"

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
// trim_field, then UTF-8 check: invalid UTF-8 gives the empty text.
std::string field_text(std::string_view bytes);

// Schema-free view: fixed 8/20-byte chunks or comma-split, per line.
std::vector<std::vector<std::string>> raw_cards(std::string_view body, CardFormat format);

// Calls fn(line) for each card line of a body (trailing CR/LF removed, blank
// and '$' lines - also indented ones - skipped, leading blanks kept).
template <class F>
void for_each_data_line(std::string_view body, F&& fn);

std::vector<std::string_view> data_lines(std::string_view body);

// Raw byte range of field `index` of a card line against a schema card.
std::optional<std::string_view> field_slice(std::string_view line, const std::vector<FieldSpec>& fields,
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

template <class F>
void for_each_data_line(std::string_view body, F&& fn) {
    const char* p = body.data();
    const char* end = p + body.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* line_end = nl ? nl : end;
        const char* e = line_end;
        while (e > p && (e[-1] == '\r' || e[-1] == '\n')) --e;
        const char* q = skip_spaces_and_tabs(p, e);
        if (q < e && *q != '$') fn(std::string_view(p, static_cast<std::size_t>(e - p)));
        p = nl ? nl + 1 : end;
    }
}

}  // namespace morvik
