// Rows are formatted in parallel, a fixed number of rows per task, each task
// into its own buffer; the buffers are then laid end to end, so the output is
// the same whatever the scheduling.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.hpp"
#include "platform/numbers.hpp"
#include "platform/pool.hpp"
#include "platform/quote.hpp"
#include "schema/writer.hpp"

namespace morvik {

namespace {

constexpr std::size_t kRowsPerTask = 65536;
constexpr std::size_t kBytesPerRowGuess = 40;

void append_value(std::string& out, const Column& col, std::size_t row) {
    switch (col.kind) {
        case FieldKind::Int:
            numbers::append_int(out, col.ints[row]);
            break;
        case FieldKind::Float:
            numbers::append_fixed(out, col.floats[row]);
            break;
        case FieldKind::Str:
            out += col.texts[row];
            break;
    }
}

std::string format_rows(const std::vector<Column>& columns, std::size_t begin, std::size_t end) {
    std::string out;
    out.reserve((end - begin) * kBytesPerRowGuess);
    for (std::size_t r = begin; r < end; ++r) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c != 0) out.push_back(',');
            append_value(out, columns[c], r);
        }
        out.push_back('\n');
    }
    return out;
}

// Text that would change the card structure: a comma starts another field,
// a line break another card (a value "1\n*END" would end the deck).
Result<void> check_texts(std::string_view name, const std::vector<Column>& columns,
                         const std::vector<std::string>& labels) {
    if (name.find_first_of("\r\n") != std::string_view::npos)
        return make_error(ErrorKind::Usage, "keyword name must not hold a line break: " + quoted(name));
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].kind != FieldKind::Str) continue;
        const std::vector<std::string>& texts = columns[c].texts;
        for (std::size_t r = 0; r < texts.size(); ++r) {
            const std::size_t bad = texts[r].find_first_of(",\r\n");
            if (bad == std::string::npos) continue;
            const std::string label = c < labels.size() ? labels[c] : "column " + std::to_string(c);
            return make_error(ErrorKind::Usage, label + "[" + std::to_string(r) + "] holds " +
                                                    (texts[r][bad] == ',' ? "a comma" : "a line break") +
                                                    ", which would split its card: " + quoted(texts[r]));
        }
    }
    return {};
}

}  // namespace

Result<FormattedDeck> format_keyword(std::string_view name, const std::vector<Column>& columns,
                                     const std::vector<std::string>& labels) {
    if (columns.empty()) return make_error(ErrorKind::Usage, "no columns given");
    const std::size_t rows = columns.front().size();
    for (const Column& c : columns) {
        if (c.size() != rows) return make_error(ErrorKind::Usage, "all columns must have the same length");
    }
    if (auto ok = check_texts(name, columns, labels); !ok) return std::move(ok).error();

    const std::size_t tasks = (rows + kRowsPerTask - 1) / kRowsPerTask;
    std::vector<std::string> parts = pool::map_indices<std::string>(tasks, [&](std::size_t i) {
        std::size_t begin = i * kRowsPerTask;
        return format_rows(columns, begin, std::min(rows, begin + kRowsPerTask));
    });

    std::string head = "*KEYWORD\n*";
    head.append(name);
    head.push_back('\n');
    static constexpr std::string_view tail = "*END\n";

    std::vector<std::size_t> offset(parts.size() + 1);
    offset[0] = head.size();
    for (std::size_t i = 0; i < parts.size(); ++i) offset[i + 1] = offset[i] + parts[i].size();

    // Left uninitialised: every byte is copied in below, and the copies
    // run on the pool so the fresh pages are touched in parallel.
    FormattedDeck deck{std::unique_ptr<char[]>(new char[offset.back() + tail.size()]), offset.back() + tail.size()};
    char* out = deck.bytes.get();
    std::memcpy(out, head.data(), head.size());
    pool::for_each_index(parts.size(), [&](std::size_t i) {
        std::memcpy(out + offset[i], parts[i].data(), parts[i].size());
        parts[i] = std::string();
    });
    std::memcpy(out + offset.back(), tail.data(), tail.size());
    return deck;
}

Result<void> write_keyword(const std::string& path, std::string_view name, const std::vector<Column>& columns,
                           const std::vector<std::string>& labels) {
    Result<FormattedDeck> deck = format_keyword(name, columns, labels);
    if (!deck) return std::move(deck).error();
    return write_file_atomic(path, deck->view());
}

}  // namespace morvik
