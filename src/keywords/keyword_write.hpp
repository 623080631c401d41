// write_keyword: a deck of one keyword written from columns. A keyword of
// the library whose records are more than one plain card is written by its
// card structure (schema/structure_write.hpp); any other keyword, and the
// columns of a one-card keyword given as its fields in order, one line per
// row in the order of the columns (schema/writer.hpp), as always.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "schema/schema.hpp"
#include "schema/writer.hpp"

namespace morvik {

// `keys` are the columns' names (compared with the keyword's field keys
// without regard to case), `labels` how messages name them. Refused with a
// Usage error, before anything is written: a column name the keyword does not
// have, and what format_structured refuses.
Result<FormattedDeck> format_named_keyword(std::string_view name, const std::vector<Column>& columns,
                                           const std::vector<std::string>& keys,
                                           const std::vector<std::string>& labels);

// format_named_keyword, then the bytes written as the whole of `path`.
Result<void> write_named_keyword(const std::string& path, std::string_view name, const std::vector<Column>& columns,
                                 const std::vector<std::string>& keys, const std::vector<std::string>& labels);

}  // namespace morvik
