// Whole-block replacement: the text that replaces a block, and storing it.
#pragma once

#include <string>
#include <vector>

#include "file/keyword_text.hpp"
#include "platform/error.hpp"

namespace morvik {

// Replaces block `index` by its attached prefix (comment lines above the
// keyword line, as read), "*name options", and one comma-joined line per
// card, every new line ending as the block's keyword line does (LF or CR
// LF). Fails, changing nothing, with a Usage error for a name that is empty,
// starts with '*' or holds blanks or line breaks, an option or card value
// holding a line break, a comma in a value of a card of several values, or a
// card whose first value would make its line a comment or keyword line; with
// a Range error if there is no such block.
Result<void> set_keyword(KeywordText& text, std::uint64_t index, const std::string& name,
                         const std::vector<std::vector<std::string>>& cards, const std::vector<std::string>& options);

}  // namespace morvik
