#include "model/names.hpp"

#include "file/keyword_text.hpp"
#include "parser/ascii.hpp"
#include "platform/utf8.hpp"

namespace morvik {

namespace {

// The name with its _TITLE and _ID suffixes removed, compared case-blind.
std::string_view strip_suffix(std::string_view name, std::string_view suffix) {
    if (name.size() >= suffix.size() && ascii_iequals(name.substr(name.size() - suffix.size()), suffix))
        name.remove_suffix(suffix.size());
    return name;
}

}  // namespace

std::string_view keyword_stem(std::string_view name) {
    if (name.size() > 1 && name.back() == '+') name.remove_suffix(1);
    return name;
}

std::string canonical_name(std::string_view name) {
    if (!is_valid_utf8(name)) return {};
    return canonical_base(keyword_stem(name));
}

bool canonical_name_is(std::string_view name, std::string_view canonical) {
    std::string_view n = strip_suffix(strip_suffix(keyword_stem(name), "_TITLE"), "_ID");
    if (n.size() != canonical.size() || !ascii_iequals(n, canonical)) return canonical.empty() && !is_valid_utf8(name);
    return is_valid_utf8(name) || canonical.empty();
}

std::optional<ResolvedKeyword> resolve_name(std::string_view name) {
    if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
    return resolve_keyword(name);
}

}  // namespace morvik
