// The built-in keyword library: field layouts of 3170 keywords compiled into
// the module (3168 generated from the field database, NODE and PART written by
// hand). Immutable static data; any thread may look entries up at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/error.hpp"
#include "schema/schema.hpp"

namespace morvik {

namespace keywords {
struct EntryRecord;
}

// One field of a library card. `name` points into static storage.
struct LibraryField {
    std::string_view name;
    FieldKind kind;
    std::uint32_t width;
    RefTarget reference;
};

// Where a field sits in an entry: card position, then position in the card.
struct FieldPosition {
    std::size_t card;
    std::size_t index;
};

// A handle to one library entry; cheap to copy, valid for the process.
class KeywordEntry {
public:
    explicit KeywordEntry(const keywords::EntryRecord* record) : rec_(record) {}

    std::string_view name() const;
    std::size_t card_count() const;
    std::size_t field_count(std::size_t card) const;
    LibraryField field(std::size_t card, std::size_t index) const;

    // Identity of the card list; entries with equal cards share one list.
    std::size_t card_list_id() const;

    // Whether any field of the entry (or of its first card) carries a reference.
    bool has_references() const;
    bool first_card_has_references() const;

    // The first field named `name` ignoring ASCII case, cards then fields in order.
    std::optional<FieldPosition> find_field(std::string_view name) const;

    friend bool operator==(KeywordEntry a, KeywordEntry b) { return a.rec_ == b.rec_; }

private:
    const keywords::EntryRecord* rec_;
};

class KeywordLibrary {
public:
    // ASCII case-insensitive equality of the whole name; no suffix stripping
    // (callers starting from a block name pass its canonical base).
    static std::optional<KeywordEntry> lookup(std::string_view name);

    // The generated entries, sorted by name bytes.
    static std::size_t generated_count();
    static KeywordEntry generated(std::size_t i);

    // The hand-written entries.
    static KeywordEntry node();
    static KeywordEntry part();
};

// The entry for `keyword`, or the not-found error "'{}' is not in the
// built-in keyword library" holding `keyword` as given.
Result<KeywordEntry> require_builtin(std::string_view keyword);

// The schema a library entry reads with: the entry's name as keyword, its
// cards and fields (references included), count 1 on every field, and
// repeating, so a block is read in groups of as many data lines as cards.
KeywordSchema schema_of(KeywordEntry entry);

}  // namespace morvik
