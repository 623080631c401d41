// Which keyword lines are include statements, and how the file name after
// them is read.
#include <array>
#include <cstring>

#include "include/include.hpp"
#include "parser/cards.hpp"
#include "platform/utf8.hpp"

namespace morvik {

namespace {

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (upper_ascii(text[i]) != upper[i]) return false;
    }
    return true;
}

struct Suffix {
    std::string_view text;
    IncludeKind kind;
};

constexpr std::array<Suffix, 7> kSuffixes{{
    {"_PATH", IncludeKind::IncludePath},
    {"_PATH_RELATIVE", IncludeKind::IncludePathRelative},
    {"_TRANSFORM", IncludeKind::IncludeTransform},
    {"_AUTO_ZZFREE", IncludeKind::IncludeAutoZzfree},
    {"_BINARY", IncludeKind::IncludeBinary},
    {"_COMPENSATED", IncludeKind::IncludeCompensated},
    {"_STAMPED_PART", IncludeKind::IncludeStampedPart},
}};

// One line from `pos`: without its LF and one CR before it. `next` is set to
// the start of the following line (or the end).
std::string_view line_at(std::string_view bytes, std::size_t pos, std::size_t& next) {
    const char* base = bytes.data() + pos;
    std::size_t rest = bytes.size() - pos;
    const void* nl = std::memchr(base, '\n', rest);
    std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : rest;
    next = nl ? pos + len + 1 : bytes.size();
    if (nl && len > 0 && base[len - 1] == '\r') --len;
    return {base, len};
}

// Unicode white space off both ends of a name. A name that is not UTF-8
// keeps its bytes (they are a file name on disk); only ASCII white space is
// trimmed from it.
std::string_view trim_name(std::string_view s) {
    if (is_valid_utf8(s)) return trim_unicode_whitespace(s);
    auto space = [](char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// The keyword line without the format flag the solver reads at its end: a
// '+' (long format) or '%' (ten-column integers) written straight after the
// name or as a word of its own, a '-' (standard format) as a word of its
// own. `line` has no trailing blanks. "*INCLUDE_TRANSFORM +" is an
// *INCLUDE_TRANSFORM like any other; its cards take the format the flag
// gives the block.
std::string_view without_format_flag(std::string_view line) {
    if (line.empty()) return line;
    const char flag = line.back();
    if (flag != '+' && flag != '-' && flag != '%') return line;
    const bool own_word = line.size() > 1 && (line[line.size() - 2] == ' ' || line[line.size() - 2] == '\t');
    if (!own_word && flag == '-') return line;
    line.remove_suffix(1);
    while (!line.empty() && is_blank_byte(line.back())) line.remove_suffix(1);
    return line;
}

}  // namespace

std::string_view include_kind_name(IncludeKind kind) {
    switch (kind) {
        case IncludeKind::Include: return "Include";
        case IncludeKind::IncludePath: return "IncludePath";
        case IncludeKind::IncludePathRelative: return "IncludePathRelative";
        case IncludeKind::IncludeTransform: return "IncludeTransform";
        case IncludeKind::IncludeAutoZzfree: return "IncludeAutoZzfree";
        case IncludeKind::IncludeBinary: return "IncludeBinary";
        case IncludeKind::IncludeCompensated: return "IncludeCompensated";
        case IncludeKind::IncludeStampedPart: return "IncludeStampedPart";
    }
    throw InternalError("include kind out of range");
}

TransformOffsets compose(const TransformOffsets& a, const TransformOffsets& b) {
    // Offsets wrap like the solver's 64-bit ids would rather than trap.
    auto add = [](std::int64_t x, std::int64_t y) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(y));
    };
    return TransformOffsets{add(a.idnoff, b.idnoff), add(a.ideoff, b.ideoff), add(a.idpoff, b.idpoff),
                            add(a.idmoff, b.idmoff), add(a.idsoff, b.idsoff), add(a.idfoff, b.idfoff),
                            add(a.iddoff, b.iddoff), add(a.idroff, b.idroff)};
}

std::optional<IncludeKind> classify_include_line(std::string_view line) {
    if (auto nl = line.find('\n'); nl != std::string_view::npos) {
        line = line.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (line.size() < 8 || line[0] != '*' || !equals_upper(line.substr(1, 7), "INCLUDE")) return std::nullopt;
    if (line.size() == 8) return IncludeKind::Include;
    char c = line[8];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') return IncludeKind::Include;
    while (!line.empty() && is_blank_byte(line.back())) line.remove_suffix(1);
    line = without_format_flag(line);
    if (line.size() == 8) return IncludeKind::Include;
    if (line.size() < 8 || line[8] != '_') return std::nullopt;
    std::string_view suffix = line.substr(8);
    for (const Suffix& s : kSuffixes) {
        if (equals_upper(suffix, s.text)) return s.kind;
    }
    return std::nullopt;
}

std::optional<std::string> read_include_name(std::string_view bytes, std::size_t from) {
    std::string name;
    bool started = false;
    std::size_t pos = from;
    while (pos < bytes.size()) {
        std::size_t next = 0;
        std::string_view line = line_at(bytes, pos, next);
        pos = next;
        if (!started && !line.empty() && line[0] == '$') continue;
        // A keyword line is never a card: the statement's cards end there.
        if (line.empty() || line[0] == '*') break;
        started = true;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && is_blank_byte(line.back())) line.remove_suffix(1);
        bool continued = false;
        if (!line.empty() && line.back() == '+') {
            line.remove_suffix(1);
            while (!line.empty() && is_blank_byte(line.back())) line.remove_suffix(1);
            continued = true;
        }
        name.append(line);
        if (!continued) break;
    }
    std::string_view trimmed = trim_name(name);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace morvik
