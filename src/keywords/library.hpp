// The built-in keyword library: field layouts of 3170 keywords compiled into
// the module (3168 generated from the field database, NODE and PART written by
// hand). Immutable static data; any thread may look entries up at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "file/keyword_text.hpp"
#include "platform/error.hpp"
#include "schema/schema.hpp"
#include "schema/structure.hpp"
#include "schema/structure_read.hpp"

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

    // Where the entry sits among all entries (the hand-written ones first):
    // a dense index for per-entry caches.
    std::size_t index() const;

    friend bool operator==(KeywordEntry a, KeywordEntry b) { return a.rec_ == b.rec_; }

    const keywords::EntryRecord* record() const { return rec_; }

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

// The schema of an entry's cards as a fixed group: the entry's name as
// keyword, its cards and fields (references included), count 1 on every
// field, repeating. Not how built-in keywords are read (that is the card
// structure, below); the plain card layout, for callers that want it.
KeywordSchema schema_of(KeywordEntry entry);

// ---- The card structure and keyword names as the solver reads them.

// The card structure of an entry: built from the library's tables on first
// use, then kept (immutable) for the life of the process.
const CardStructure& structure_of(KeywordEntry entry);

// A keyword name read as a library entry: the entry itself (ASCII case
// ignored), a bare name the solver reads as an entry (HOURGLASS as
// HOURGLASS_HOURGLASS), or either followed by option words the entry takes
// (_TITLE, _ID, _MPP, ..., in any order, each once). A name ending in '+'
// (long format) is read without it. `form` says how the name asks the
// block to be read.
struct ResolvedKeyword {
    KeywordEntry entry;
    BlockForm form;
};
std::optional<ResolvedKeyword> resolve_keyword(std::string_view name);

// Whether the blocks of a keyword name are read by the system itself rather
// than by a library entry: *KEYWORD, *END, *TITLE, *COMMENT, the *INCLUDE
// statements (the include walk), *PARAMETER (the parameters) and the *CASE
// markers. Such names are no unknown keywords.
bool read_outside_library(std::string_view name);

// The entry `keyword` names (as resolve_keyword reads names), or the
// not-found error "'{}' is not in the built-in keyword library" holding
// `keyword` as given.
Result<KeywordEntry> require_builtin(std::string_view keyword);

// Block `block` of a file as a library keyword: its entry and the block ready
// to be read by the entry's structure (locate_field, for_each_reference,
// count_records). None when the index is past the end or the block's name
// names no entry.
struct BuiltinBlock {
    KeywordEntry entry;
    StructuredBlock block;
};
std::optional<BuiltinBlock> builtin_block(const KeywordText& text, std::size_t block);

// Every block of the files, in file order, whose keyword name resolves to
// `entry`, ready to be read by its structure.
std::vector<StructuredBlock> blocks_of(const std::vector<const KeywordText*>& files, KeywordEntry entry);

// The built-in read of `entry` over the files (read_structured of blocks_of).
ColumnTable read_builtin(const std::vector<const KeywordText*>& files, KeywordEntry entry,
                         const StructuredReadOptions& options = {});

}  // namespace morvik
