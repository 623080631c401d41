#include "parser/field_write.hpp"

#include <algorithm>
#include <vector>

#include "parser/cards.hpp"
#include "platform/quote.hpp"
#include "platform/utf8.hpp"

namespace morvik {

namespace {

Error refused(std::string message) { return make_error(ErrorKind::Usage, std::move(message)); }

// The new line may not turn into something other than a card line.
Result<void> check_line(std::string_view line) {
    const std::size_t q = line.find_first_not_of(" \t");
    if (q != std::string_view::npos && line[q] == '$')
        return refused("the value would make its card a comment line: " + quoted(std::string(line)));
    if (!line.empty() && line[0] == '*')
        return refused("the value would start a new keyword: " + quoted(std::string(line)));
    return {};
}

std::string free_write(std::string_view line, std::size_t col, std::string_view value) {
    std::vector<std::size_t> commas;
    for (std::size_t k = 0; k < line.size(); ++k)
        if (line[k] == ',') commas.push_back(k);
    const std::size_t fields = commas.size() + 1;
    std::string out;
    if (col < fields) {
        const std::size_t start = col == 0 ? 0 : commas[col - 1] + 1;
        const std::size_t end = col < commas.size() ? commas[col] : line.size();
        out.reserve(line.size() + value.size());
        out.append(line.substr(0, start));
        out.append(value);
        out.append(line.substr(end));
    } else {
        out.reserve(line.size() + (col - fields + 1) + value.size());
        out.append(line);
        out.append(col - fields + 1, ',');
        out.append(value);
    }
    return out;
}

}  // namespace

Result<std::optional<FieldWriteResult>> write_field(std::string_view line, std::size_t col,
                                                     std::span<const std::uint64_t> widths, std::string_view value,
                                                     FieldAlign align, bool text_card) {
    if (value.find_first_of("\r\n") != std::string_view::npos)
        return refused("the value must not hold a line break: " + quoted(std::string(value)));

    FieldWriteResult result;
    if (line.find(',') != std::string_view::npos && !text_card) {
        result.line = free_write(line, col, value);
        if (Result<void> ok = check_line(result.line); !ok) return ok.error();
        return std::optional<FieldWriteResult>(std::move(result));
    }

    if (col >= widths.size()) return std::optional<FieldWriteResult>();
    if (!text_card && value.find(',') != std::string_view::npos)
        return refused("a comma in a card of several fixed-format fields would turn the whole card into free "
                       "format: " + quoted(std::string(value)));
    std::uint64_t start = 0;
    for (std::size_t k = 0; k < col; ++k) start += widths[k];
    const std::uint64_t w = widths[col];
    const std::uint64_t n = value.size();

    if (n <= w) {
        // Every byte outside the field's columns stays; the field is padded
        // to its width, the value at its right (numbers) or left (texts).
        std::string& out = result.line;
        out.reserve(std::max<std::uint64_t>(line.size(), start + w));
        out.append(line.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(line.size(), start))));
        out.append(static_cast<std::size_t>(start - out.size()), ' ');
        const std::size_t pad = static_cast<std::size_t>(w - n);
        if (align == FieldAlign::Right) out.append(pad, ' ');
        out.append(value);
        if (align == FieldAlign::Left) {
            // The blanks after a left-aligned text are only needed when
            // something follows the field on the line.
            if (line.size() > start + w) out.append(pad, ' ');
        }
        if (line.size() > start + w) out.append(line.substr(static_cast<std::size_t>(start + w)));
        if (Result<void> ok = check_line(out); !ok) return ok.error();
        return std::optional<FieldWriteResult>(std::move(result));
    }

    // A card of one text field is read by its columns: a longer text would
    // be cut short by the solver, whatever the format.
    if (text_card)
        return refused("the value is " + std::to_string(n) + " bytes, longer than its " + std::to_string(w) +
                       "-column text field: " + quoted(std::string(value)));

    // Reflow: the line in free format, each field's text in its place.
    std::vector<std::string> texts;
    texts.reserve(widths.size());
    std::uint64_t at = 0;
    for (std::uint64_t width : widths) {
        std::string_view slot;
        if (at < line.size())
            slot = line.substr(static_cast<std::size_t>(at),
                               static_cast<std::size_t>(std::min<std::uint64_t>(width, line.size() - at)));
        const std::string_view t = trim_field(slot);
        texts.emplace_back(is_valid_utf8(t) ? t : std::string_view());
        at += width;
    }
    texts[col] = std::string(value);
    while (texts.size() > col + 1 && texts.back().empty()) texts.pop_back();
    std::string& out = result.line;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (k) out.push_back(',');
        out.append(texts[k]);
    }
    result.kind = FieldWriteKind::Reflowed;
    if (Result<void> ok = check_line(out); !ok) return ok.error();
    return std::optional<FieldWriteResult>(std::move(result));
}

}  // namespace morvik
