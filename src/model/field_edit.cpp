#include "model/field_edit.hpp"

#include <string>
#include <utility>

#include "model/fields.hpp"

namespace morvik {

namespace {

// Stores the written line as the edit of [start, end) of the file.
Result<std::optional<FieldWriteKind>> store(KeywordText& text, std::uint64_t start, std::uint64_t end,
                                            Result<std::optional<FieldWriteResult>> written) {
    if (!written) return written.error();
    if (!written.value()) return std::optional<FieldWriteKind>();
    // An edited file keeps its own copy of the bytes it was opened with, so
    // that writing it over its own path cannot pull them away.
    if (!text.edited())
        if (Result<void> own = text.source.detach(); !own) return own.error();
    const FieldWriteKind kind = written.value()->kind;
    text.line_edits.set(start, end, std::move(written.value()->line));
    return std::optional<FieldWriteKind>(kind);
}

}  // namespace

Result<std::optional<FieldWriteKind>> set_named_field(DeckModel& deck, std::size_t file, std::size_t block,
                                                      std::string_view name, std::string_view value,
                                                      std::uint64_t record, bool builtin_only, std::uint64_t row) {
    std::optional<FieldLocation> at = find_field(deck, file, block, name, record, builtin_only, row);
    if (!at) return std::optional<FieldWriteKind>();
    KeywordText& text = *deck.files[file];
    const std::string_view current = text.line_edits.current(text.bytes(), at->line_start, at->line_end);
    // A built-in card of one text field (a heading, a title) is read whole,
    // commas included; its text is written from its first column.
    const bool text_card = !at->registered && at->kind == FieldKind::Str && at->widths.size() == 1;
    const FieldAlign align = at->kind == FieldKind::Str ? FieldAlign::Left : FieldAlign::Right;
    return store(text, at->line_start, at->line_end, write_field(current, at->slot, at->widths, value, align, text_card));
}

Result<std::optional<FieldWriteKind>> set_field_at(DeckModel& deck, std::size_t file, std::size_t block,
                                                   std::uint64_t row, std::uint64_t col,
                                                   std::span<const std::uint64_t> widths, std::string_view value) {
    if (file >= deck.file_count()) return std::optional<FieldWriteKind>();
    KeywordText& text = *deck.files[file];
    if (block >= text.blocks.size()) return std::optional<FieldWriteKind>();
    const std::vector<LineIndex::Line>& lines = text.line_index->card_lines(text, block);
    if (row >= lines.size()) return std::optional<FieldWriteKind>();
    const LineIndex::Line line = lines[static_cast<std::size_t>(row)];
    const std::string_view current = text.line_edits.current(text.bytes(), line.start, line.end);
    return store(text, line.start, line.end,
                 write_field(current, static_cast<std::size_t>(col), widths, value, FieldAlign::Right, false));
}

}  // namespace morvik
