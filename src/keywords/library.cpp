#include "keywords/library.hpp"

#include <algorithm>
#include <string>

#include "keywords/tables.hpp"
#include "parser/ascii.hpp"

namespace morvik {
namespace {

const keywords::LibraryTables& tables() { return keywords::kLibraryTables; }

std::string_view pool_text(std::uint32_t offset, std::uint32_t length) {
    return std::string_view(tables().pool + offset, length);
}

std::string_view entry_name(const keywords::EntryRecord& e) { return pool_text(e.name, e.name_len); }

const keywords::CardListRecord& list_of(const keywords::EntryRecord& e) { return tables().lists[e.card_list]; }

const keywords::CardRecord& card_of(const keywords::EntryRecord& e, std::size_t card) {
    return tables().cards[tables().list_cards[list_of(e).first + card]];
}

}  // namespace

std::string_view KeywordEntry::name() const { return entry_name(*rec_); }

std::size_t KeywordEntry::card_count() const { return list_of(*rec_).count; }

std::size_t KeywordEntry::field_count(std::size_t card) const { return card_of(*rec_, card).field_count; }

LibraryField KeywordEntry::field(std::size_t card, std::size_t index) const {
    const auto& f = tables().fields[card_of(*rec_, card).first_field + index];
    return LibraryField{pool_text(f.name, f.name_len), f.kind, f.width, RefTarget{tables().refs[f.ref].kinds}};
}

std::size_t KeywordEntry::card_list_id() const { return rec_->card_list; }

bool KeywordEntry::has_references() const {
    for (std::size_t c = 0; c < card_count(); ++c) {
        const auto& card = card_of(*rec_, c);
        for (std::uint32_t i = 0; i < card.field_count; ++i) {
            if (tables().fields[card.first_field + i].ref != 0) return true;
        }
    }
    return false;
}

bool KeywordEntry::first_card_has_references() const {
    const auto& card = card_of(*rec_, 0);
    for (std::uint32_t i = 0; i < card.field_count; ++i) {
        if (tables().fields[card.first_field + i].ref != 0) return true;
    }
    return false;
}

std::optional<FieldPosition> KeywordEntry::find_field(std::string_view wanted) const {
    for (std::size_t c = 0; c < card_count(); ++c) {
        const auto& card = card_of(*rec_, c);
        for (std::uint32_t i = 0; i < card.field_count; ++i) {
            const auto& f = tables().fields[card.first_field + i];
            if (ascii_iequals(pool_text(f.name, f.name_len), wanted)) return FieldPosition{c, i};
        }
    }
    return std::nullopt;
}

std::optional<KeywordEntry> KeywordLibrary::lookup(std::string_view name) {
    std::string upper = ascii_upper_copy(name);

    // NODE and PART are the keywords read most; they skip the search.
    if (upper == "NODE") return node();
    if (upper == "PART") return part();

    const auto* first = tables().entries;
    const auto* last = first + tables().entry_count;
    const auto* it = std::lower_bound(first, last, std::string_view(upper),
                                      [](const keywords::EntryRecord& e, std::string_view key) {
                                          return entry_name(e) < key;
                                      });
    if (it != last && entry_name(*it) == upper) return KeywordEntry(it);

    // A handful of library names carry lower-case letters (MAT_115_o, ...);
    // the upper-cased query cannot meet them in the sorted search.
    for (const auto* e = first; e != last; ++e) {
        if (ascii_iequals(entry_name(*e), name)) return KeywordEntry(e);
    }
    return std::nullopt;
}

std::size_t KeywordLibrary::generated_count() { return tables().entry_count; }

KeywordEntry KeywordLibrary::generated(std::size_t i) { return KeywordEntry(&tables().entries[i]); }

KeywordEntry KeywordLibrary::node() { return KeywordEntry(&tables().handwritten[0]); }

KeywordEntry KeywordLibrary::part() { return KeywordEntry(&tables().handwritten[1]); }

std::size_t KeywordEntry::index() const {
    const auto& t = tables();
    if (rec_ >= t.handwritten && rec_ < t.handwritten + t.handwritten_count)
        return static_cast<std::size_t>(rec_ - t.handwritten);
    return t.handwritten_count + static_cast<std::size_t>(rec_ - t.entries);
}

bool read_outside_library(std::string_view name) {
    const std::string upper = ascii_upper_copy(name);
    auto family = [&](std::string_view word) {
        return upper.size() >= word.size() && upper.compare(0, word.size(), word) == 0 &&
               (upper.size() == word.size() || upper[word.size()] == '_');
    };
    return upper == "END" || upper == "TITLE" || family("KEYWORD") || family("COMMENT") || family("INCLUDE") ||
           family("PARAMETER") || family("CASE");
}

Result<KeywordEntry> require_builtin(std::string_view keyword) {
    if (std::optional<ResolvedKeyword> r = resolve_keyword(keyword)) return r->entry;
    std::string message = "'";
    message += keyword;
    message += "' is not in the built-in keyword library";
    return make_error(ErrorKind::NotFound, std::move(message));
}

KeywordSchema schema_of(KeywordEntry entry) {
    KeywordSchema schema;
    schema.keyword = std::string(entry.name());
    schema.repeat = true;
    schema.cards.resize(entry.card_count());
    for (std::size_t c = 0; c < entry.card_count(); ++c) {
        auto& card = schema.cards[c];
        card.reserve(entry.field_count(c));
        for (std::size_t i = 0; i < entry.field_count(c); ++i) {
            LibraryField f = entry.field(c, i);
            FieldSpec field_spec;
            field_spec.name = std::string(f.name);
            field_spec.kind = f.kind;
            field_spec.width = f.width;
            field_spec.count = 1;
            field_spec.reference = f.reference;
            card.push_back(std::move(field_spec));
        }
    }
    return schema;
}

}  // namespace morvik
