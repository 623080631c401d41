// The columnar writer: one keyword block of free-format card lines, one line
// per row of equally long columns.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "schema/schema.hpp"

namespace morvik {

// The whole deck: "*KEYWORD", "*" + name, one comma-joined line per row (the
// columns in order), "*END", each ended by LF. Columns are one value per row
// (their count is ignored). Fails with a value error, before anything is
// formatted, when no column is given, the lengths differ, the name holds a
// line break, or a text value holds a comma or a line break (it would split
// its card or end it). `labels` name the columns in messages ("columns['x']");
// without them a column is "column 0".
struct FormattedDeck {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::string_view view() const { return {bytes.get(), size}; }
};

Result<FormattedDeck> format_keyword(std::string_view name, const std::vector<Column>& columns,
                                     const std::vector<std::string>& labels = {});

// format_keyword, then the bytes written as the whole of `path`.
Result<void> write_keyword(const std::string& path, std::string_view name, const std::vector<Column>& columns,
                           const std::vector<std::string>& labels = {});

}  // namespace morvik
