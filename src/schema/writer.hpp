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
// (their count is ignored). Fails with a value error when no column is given
// or the lengths differ.
struct FormattedDeck {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::string_view view() const { return {bytes.get(), size}; }
};

Result<FormattedDeck> format_keyword(std::string_view name, const std::vector<Column>& columns);

// format_keyword, then the bytes written as the whole of `path`.
Result<void> write_keyword(const std::string& path, std::string_view name, const std::vector<Column>& columns);

}  // namespace morvik
