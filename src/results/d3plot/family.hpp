// The files of a d3plot family: the base file, then the members named as the
// base followed by decimal digits (d3plot01, d3plot02, ..., d3plot100), in
// numeric order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace morvik::d3plot {

// The base path first (whether or not it exists), then every member found
// beside it, sorted by its number (equal numbers keep listing order). A
// folder named like a member is no member. A path without a file name, or a
// folder that cannot be listed, gives the base alone.
std::vector<std::string> find_family_files(const std::string& path);

// The name of member k when a family is written: the base itself for 0, the
// base and two digits for 1 to 99 (d3plot01), the base and k from 100 on.
std::string family_file_name(const std::string& base, std::uint64_t k);

// Before a family of `members` files is written at `base` (named by
// family_file_name): fails when members of an earlier family stand beside
// it that the write would not replace, since a reader would take them for
// more states of the new one. "cannot write {base}: the family members {}
// beside it would be read as part of it; remove them first".
Result<void> refuse_stale_members(const std::string& base, std::uint64_t members);

}  // namespace morvik::d3plot
