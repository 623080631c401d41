// The columnar read: every block of one keyword, across a list of parsed
// files, read against a schema into one column per field.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file/keyword_text.hpp"
#include "schema/schema.hpp"

namespace morvik {

// Reads every block whose name equals `schema.keyword` (whole name, ASCII case
// ignored) in the files in the order given, blocks in file order. Malformed
// data never fails: unreadable slots take 0, 0.0 or the empty text. A schema
// that repeats a single card runs on the worker pool; the result is the same
// as the serial walk, value for value.
ColumnTable read_columns(const std::vector<const KeywordText*>& files, const KeywordSchema& schema);

// The text to read in place of block `block` of files[file] (its body and
// card format given), or none to read the body as written: how a deck reads
// its parameters' values where the file names them.
using BodyText = std::function<std::optional<std::string>(std::size_t file, std::size_t block, std::string_view body,
                                                           CardFormat format)>;
ColumnTable read_columns(const std::vector<const KeywordText*>& files, const KeywordSchema& schema,
                         const BodyText& body_text);

// Whether a block name (raw bytes, without '*') selects `keyword`: whole-name
// ASCII case-insensitive equality; a name that is not valid UTF-8 counts as
// the empty name.
bool block_name_matches(std::string_view name, std::string_view keyword);

}  // namespace morvik
