// A block's raw cards as the solver cuts its lines (KeywordFile.keyword).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "file/keyword_text.hpp"

namespace morvik {

// The raw cards of block `block`: each fixed-format card line cut by the
// columns of the card the keyword's card structure places there (long
// format: 20 columns at least), a card of one text field and the lines of
// *TITLE, *COMMENT and *INCLUDE whole; lines the structure does not place,
// and the blocks of keywords the library does not know, in 8-byte chunks (20
// in long format). Free-format lines are comma-split; comments, trailing
// blank lines and encrypted sections are no cards.
std::vector<std::vector<std::string>> block_raw_cards(const KeywordText& text, std::size_t block);

}  // namespace morvik
