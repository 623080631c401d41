// Wildcard expansion of file paths, as shells do it: `*` (any run of
// characters), `?` (one character), bracket sets (`[abc]`, `[a-z]`, `[!0-9]`)
// and `**` (zero or more folders). Wildcards never match a `/`, and a name
// starting with `.` is matched only by a pattern component that starts with
// a literal `.`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace morvik::glob {

// Every existing path the pattern matches, in path order (paths::less).
// A malformed pattern fails with a Value error "Pattern syntax error near
// position {}: {}" (the byte position in the pattern and the reason); a
// pattern that matches nothing gives an empty list. Folders that cannot be
// listed are passed over, as a shell does.
Result<std::vector<std::string>> expand(std::string_view pattern);

// Whether one file name matches one pattern component (no `/`, no `**`);
// a malformed component never matches.
bool match_name(std::string_view component, std::string_view name);

}  // namespace morvik::glob
