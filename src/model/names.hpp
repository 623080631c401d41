// Keyword names as the deck compares and reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "keywords/library.hpp"

namespace morvik {

// The name without the '+' that asks for long format ("NODE+" is NODE).
std::string_view keyword_stem(std::string_view name);

// The canonical base of a block's name: upper case, one trailing _TITLE and
// then one trailing _ID removed, the long-format '+' ignored. A name that is
// not UTF-8 is the empty name.
std::string canonical_name(std::string_view name);

// canonical_name(name) == canonical, without building the text: the test
// run once per block when a deck lists the blocks of one keyword.
bool canonical_name_is(std::string_view name, std::string_view canonical);

// The library entry a block's name reads as (resolve_keyword), none for an
// empty name or one that is not UTF-8.
std::optional<ResolvedKeyword> resolve_name(std::string_view name);

}  // namespace morvik
