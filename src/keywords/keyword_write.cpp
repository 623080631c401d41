#include "keywords/keyword_write.hpp"

#include <cstring>

#include "keywords/library.hpp"
#include "parser/ascii.hpp"
#include "platform/bytes.hpp"
#include "platform/utf8.hpp"
#include "schema/structure_write.hpp"

namespace morvik {

namespace {

// Whether the columns are the fields of a one-card keyword in its order (a
// prefix of them): the plain writer's form, kept byte for byte.
bool plain_card(const CardStructure& s, const BlockForm& form, const std::vector<std::string>& keys) {
    if (s.top_count != 1 || s.items[0].kind != ItemKind::Card || s.items[0].when >= 0 || form.title_line) return false;
    if (!form.options.empty()) return false;
    for (const StructOption& o : s.options)
        if (o.by_more) return false;
    const StructCard& card = s.cards[s.items[0].card];
    if (keys.empty() || keys.size() > card.fields.size()) return false;
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (!ascii_iequals(keys[k], card.fields[k].key)) return false;
    return true;
}

}  // namespace

Result<FormattedDeck> format_named_keyword(std::string_view name, const std::vector<Column>& columns,
                                           const std::vector<std::string>& keys,
                                           const std::vector<std::string>& labels) {
    std::optional<ResolvedKeyword> r = is_valid_utf8(name) ? resolve_keyword(name) : std::nullopt;
    if (!r || name.find_first_of("\r\n") != std::string_view::npos) return format_keyword(name, columns, labels);
    const CardStructure& s = structure_of(r->entry);
    if (plain_card(s, r->form, keys)) return format_keyword(name, columns, labels);
    if (columns.empty()) return make_error(ErrorKind::Usage, "no columns given");

    // Each column by its key.
    std::vector<GivenColumn> given(s.columns.size());
    std::vector<std::string> unknown;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::string& key = c < keys.size() ? keys[c] : std::string();
        bool placed = false;
        for (std::size_t k = 0; k < s.columns.size() && !placed; ++k) {
            if (s.columns[k].hidden || !ascii_iequals(s.columns[k].key, key)) continue;
            if (given[k].values) return make_error(ErrorKind::Usage, "two columns are named " + s.columns[k].key);
            given[k] = GivenColumn{&columns[c], c < labels.size() ? labels[c] : std::string()};
            placed = true;
        }
        if (!placed) unknown.push_back(c < labels.size() ? labels[c] : key);
    }
    if (!unknown.empty()) {
        std::string message = "*" + std::string(r->entry.name()) + " has no field for ";
        for (std::size_t k = 0; k < unknown.size(); ++k) message += (k ? ", " : "") + unknown[k];
        return make_error(ErrorKind::Usage, std::move(message));
    }
    Result<std::vector<std::string>> bodies = format_structured(s, r->form, given);
    if (!bodies) return bodies.error();

    const std::string head = "*KEYWORD\n";
    const std::string keyword_line = "*" + std::string(name) + "\n";
    static constexpr std::string_view tail = "*END\n";
    std::size_t size = head.size() + tail.size();
    for (const std::string& b : bodies.value()) size += keyword_line.size() + b.size();
    if (bodies.value().empty()) size += keyword_line.size();
    FormattedDeck deck{std::unique_ptr<char[]>(new char[size]), size};
    char* out = deck.bytes.get();
    auto put = [&](std::string_view t) {
        std::memcpy(out, t.data(), t.size());
        out += t.size();
    };
    put(head);
    if (bodies.value().empty()) put(keyword_line);
    for (const std::string& b : bodies.value()) {
        put(keyword_line);
        put(b);
    }
    put(tail);
    return deck;
}

Result<void> write_named_keyword(const std::string& path, std::string_view name, const std::vector<Column>& columns,
                                 const std::vector<std::string>& keys, const std::vector<std::string>& labels) {
    Result<FormattedDeck> deck = format_named_keyword(name, columns, keys, labels);
    if (!deck) return std::move(deck).error();
    return write_file_atomic(path, deck->view());
}

}  // namespace morvik
