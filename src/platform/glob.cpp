#include "platform/glob.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/fd_io.hpp"
#include "platform/paths.hpp"

namespace morvik::glob {

namespace {

// Patterns and names are compared by characters: a valid UTF-8 sequence is
// one unit, any other byte a unit of its own, so `?` never splits a "ü".
std::size_t unit_length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0xC2 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 1;
    if (len == 1 || i + len > s.size()) return 1;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return len;
}

std::uint32_t unit_value(std::string_view unit) {
    auto c = static_cast<unsigned char>(unit[0]);
    if (unit.size() == 1) return c;
    std::uint32_t v = c & (unit.size() == 2 ? 0x1F : unit.size() == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < unit.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(unit[k]) & 0x3F);
    return v;
}

struct Token {
    enum Kind { Literal, AnyOne, AnyRun, Set } kind = Literal;
    std::string_view literal;  // one unit, for Literal
    bool negated = false;      // for Set
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // for Set, inclusive
};

struct Component {
    enum Kind { Plain, Recursive, Wild } kind = Plain;
    std::string_view text;
    std::vector<Token> tokens;  // for Wild
};

Error syntax_error(std::size_t position, std::string_view reason) {
    std::string message = "Pattern syntax error near position ";
    message += std::to_string(position);
    message += ": ";
    message += reason;
    return make_error(ErrorKind::Usage, std::move(message));
}

// Compiles one component; `offset` is its position in the whole pattern.
std::optional<Error> compile(std::string_view text, std::size_t offset, Component& out) {
    out.text = text;
    if (text == "**") {
        out.kind = Component::Recursive;
        return std::nullopt;
    }
    if (text.find_first_of("*?[") == std::string_view::npos) {
        out.kind = Component::Plain;
        return std::nullopt;
    }
    out.kind = Component::Wild;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        Token token;
        if (c == '*') {
            if (i + 1 < text.size() && text[i + 1] == '*')
                return syntax_error(offset + i, "`**` must be a whole path component");
            token.kind = Token::AnyRun;
            ++i;
        } else if (c == '?') {
            token.kind = Token::AnyOne;
            ++i;
        } else if (c == '[') {
            token.kind = Token::Set;
            std::size_t j = i + 1;
            if (j < text.size() && (text[j] == '!' || text[j] == '^')) {
                token.negated = true;
                ++j;
            }
            // A `]` right after the opening (or its `!`) is a member.
            bool first = true;
            bool closed = false;
            while (j < text.size()) {
                if (text[j] == ']' && !first) {
                    closed = true;
                    ++j;
                    break;
                }
                first = false;
                const std::size_t lo_len = unit_length(text, j);
                const std::uint32_t lo = unit_value(text.substr(j, lo_len));
                std::uint32_t hi = lo;
                const std::size_t lo_at = j;
                j += lo_len;
                if (j + 1 < text.size() && text[j] == '-' && text[j + 1] != ']') {
                    const std::size_t hi_len = unit_length(text, j + 1);
                    hi = unit_value(text.substr(j + 1, hi_len));
                    j += 1 + hi_len;
                    if (hi < lo) return syntax_error(offset + lo_at, "character range out of order");
                }
                token.ranges.emplace_back(lo, hi);
            }
            if (!closed) return syntax_error(offset + i, "unclosed character set");
            i = j;
        } else {
            token.kind = Token::Literal;
            const std::size_t len = unit_length(text, i);
            token.literal = text.substr(i, len);
            i += len;
        }
        out.tokens.push_back(std::move(token));
    }
    return std::nullopt;
}

bool token_matches(const Token& token, std::string_view unit) {
    switch (token.kind) {
        case Token::Literal:
            return token.literal == unit;
        case Token::AnyOne:
            return true;
        case Token::Set: {
            const std::uint32_t v = unit_value(unit);
            bool in = false;
            for (const auto& [lo, hi] : token.ranges) in = in || (v >= lo && v <= hi);
            return in != token.negated;
        }
        case Token::AnyRun:
            break;
    }
    return false;
}

// Classic two-pointer wildcard match: `*` is the only token of variable
// length, so remembering the last `*` and retrying one unit further on is
// enough (linear in practice, never exponential).
bool match_tokens(const std::vector<Token>& tokens, std::string_view name) {
    if (!name.empty() && name[0] == '.' &&
        (tokens.empty() || tokens[0].kind != Token::Literal || tokens[0].literal != "."))
        return false;
    std::size_t ti = 0, ni = 0;
    std::size_t star_ti = SIZE_MAX, star_ni = 0;
    while (ni < name.size()) {
        if (ti < tokens.size() && tokens[ti].kind == Token::AnyRun) {
            star_ti = ti++;
            star_ni = ni;
            continue;
        }
        const std::size_t len = unit_length(name, ni);
        if (ti < tokens.size() && token_matches(tokens[ti], name.substr(ni, len))) {
            ni += len;
            ++ti;
            continue;
        }
        if (star_ti == SIZE_MAX) return false;
        ti = star_ti + 1;
        star_ni += unit_length(name, star_ni);
        ni = star_ni;
    }
    while (ti < tokens.size() && tokens[ti].kind == Token::AnyRun) ++ti;
    return ti == tokens.size();
}

std::string join(const std::string& base, std::string_view name) {
    std::string out = base;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

struct Entry {
    std::string name;
    bool is_dir;  // a real folder, not a link to one
};

// The entries of a folder ("" is the current one); unreadable gives none.
std::vector<Entry> list_folder(const std::string& folder) {
    std::vector<Entry> out;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return out;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            is_dir = ::lstat(join(folder, name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        out.push_back({std::string(name), is_dir});
    }
    ::closedir(dir);
    return out;
}

// Deep enough for any real tree; bounds the walk if a mount loops back.
constexpr int kMaxDepth = 256;

// Every folder below `base` (not `base` itself), or every entry when
// `with_files`; hidden names and links to folders are not entered, so the
// walk cannot loop.
void walk_below(const std::string& base, bool with_files, int depth, std::vector<std::string>& out) {
    if (depth > kMaxDepth) return;
    for (const Entry& entry : list_folder(base)) {
        if (entry.name[0] == '.') continue;
        std::string path = join(base, entry.name);
        if (entry.is_dir || with_files) out.push_back(path);
        if (entry.is_dir) walk_below(path, with_files, depth + 1, out);
    }
}

void sort_unique(std::vector<std::string>& paths) {
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return paths::less(a, b);
    });
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

bool exists(const std::string& path, bool want_dir) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (!want_dir) return true;
    return S_ISDIR(info.st_mode) || (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

}  // namespace

bool match_name(std::string_view component, std::string_view name) {
    Component compiled;
    if (compile(component, 0, compiled) || compiled.kind == Component::Recursive) return false;
    if (compiled.kind == Component::Plain) return component == name;
    return match_tokens(compiled.tokens, name);
}

Result<std::vector<std::string>> expand(std::string_view pattern) {
    // Compile every component first, so that a syntax error is reported
    // whether or not the folders before it exist.
    std::vector<Component> components;
    std::size_t i = 0;
    while (i <= pattern.size()) {
        std::size_t slash = pattern.find('/', i);
        if (slash == std::string_view::npos) slash = pattern.size();
        if (slash > i) {
            Component component;
            if (auto error = compile(pattern.substr(i, slash - i), i, component)) return std::move(*error);
            components.push_back(std::move(component));
        }
        i = slash + 1;
    }
    std::vector<std::string> found;
    if (components.empty() || fdio::names_no_file(std::string(pattern))) return found;
    const bool want_dir = pattern.back() == '/';

    std::vector<std::string> candidates{paths::is_absolute(pattern) ? "/" : ""};
    for (std::size_t c = 0; c < components.size(); ++c) {
        const Component& component = components[c];
        const bool last = c + 1 == components.size();
        std::vector<std::string> next;
        for (const std::string& base : candidates) {
            switch (component.kind) {
                case Component::Plain:
                    next.push_back(join(base, component.text));
                    break;
                case Component::Recursive:
                    // Zero folders (the base itself) or any number of them;
                    // as the last component, everything below the base.
                    if (!last) next.push_back(base);
                    walk_below(base, last, 0, next);
                    break;
                case Component::Wild:
                    for (const Entry& entry : list_folder(base))
                        if (match_tokens(component.tokens, entry.name)) next.push_back(join(base, entry.name));
                    break;
            }
        }
        if (component.kind == Component::Recursive) sort_unique(next);
        candidates = std::move(next);
    }
    for (std::string& path : candidates)
        if (!path.empty() && exists(path, want_dir)) found.push_back(std::move(path));
    sort_unique(found);
    return found;
}

}  // namespace morvik::glob
