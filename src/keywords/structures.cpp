// The card structures of the library's entries, built from the generated
// tables, and keyword names read as entries the way the solver reads them.
#include <algorithm>
#include <bit>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "keywords/library.hpp"
#include "keywords/tables.hpp"
#include "keywords/type_codes.hpp"
#include "parser/cards.hpp"
#include "parser/ascii.hpp"
#include "platform/hashing.hpp"
#include "platform/utf8.hpp"

namespace morvik {

namespace {

const keywords::LibraryTables& tables() { return keywords::kLibraryTables; }

std::string_view pool_text(std::uint32_t offset, std::uint32_t length) {
    return std::string_view(tables().pool + offset, length);
}

// The constants of every expression, shared by all structures.
const ExprConstants& constants() {
    static const ExprConstants c = [] {
        ExprConstants out;
        const auto& t = tables();
        out.values.reserve(t.const_count);
        for (std::uint32_t k = 0; k < t.const_count; ++k) {
            const keywords::ConstRecord& r = t.consts[k];
            switch (r.kind) {
                case 1: out.values.push_back(ExprValue::of_int(r.i)); break;
                case 2: out.values.push_back(ExprValue::of_float(r.f)); break;
                case 3: out.values.push_back(ExprValue::of_text(pool_text(r.a, r.b))); break;
                case 4:
                    out.values.push_back(ExprValue::of_list(static_cast<std::uint32_t>(out.list_items.size()), r.b));
                    for (std::uint32_t m = 0; m < r.b; ++m) out.list_items.push_back(t.list_items[r.a + m]);
                    break;
                default: out.values.push_back(ExprValue{}); break;
            }
        }
        return out;
    }();
    return c;
}

void set_default(StructField& f, std::uint32_t value) {
    const ExprValue& v = constants().values.at(value);
    f.has_default = true;
    switch (v.tag) {
        case ExprValue::Tag::Int:
            f.default_int = v.i;
            f.default_float = static_cast<double>(v.i);
            break;
        case ExprValue::Tag::Float: f.default_float = v.f; break;
        case ExprValue::Tag::Text: f.default_text = std::string(v.text); break;
        default: f.has_default = false; break;
    }
}

class Builder {
public:
    Builder(KeywordEntry entry, CardStructure& s) : entry_(entry), s_(s) {}

    void build() {
        const auto& t = tables();
        const keywords::StructureRecord& rec = t.structures[entry_.record()->structure];
        s_.name = std::string(entry_.name());
        s_.repeat = (rec.flags & 1u) != 0;
        s_.two_line_solid = (rec.flags & 2u) != 0;
        s_.constants = &constants();
        s_.library_cards = static_cast<std::uint32_t>(entry_.card_count());
        for (std::size_t c = 0; c < entry_.card_count(); ++c) {
            StructCard card;
            for (std::size_t i = 0; i < entry_.field_count(c); ++i) {
                const LibraryField lf = entry_.field(c, i);
                StructField f;
                f.name = std::string(lf.name);
                f.kind = lf.kind;
                f.width = lf.width;
                f.reference = lf.reference;
                card.fields.push_back(std::move(f));
            }
            s_.cards.push_back(std::move(card));
        }
        s_.top_count = rec.item_count;
        s_.items.resize(rec.item_count);
        copy_items(rec.items, rec.item_count, 0);
        for (std::uint32_t o = 0; o < rec.option_count; ++o) copy_option(t.options[rec.options + o]);
        for (std::uint32_t k = 0; k < rec.name_count; ++k) {
            const keywords::NameRecord& n = t.names[rec.names + k];
            s_.slot_names.emplace_back(pool_text(n.offset, n.length));
        }
        for (std::uint32_t k = 0; k < rec.word_count; ++k) {
            const keywords::NameRecord& n = t.words[rec.words + k];
            s_.option_words.emplace_back(pool_text(n.offset, n.length));
        }
        mark_type_codes();
        finish_structure(s_);
    }

private:
    // Ids whose kind a code beside them chooses take the codes, and every
    // kind a code names as their mark (an id the data left unmarked, such
    // as N1 of *FREQUENCY_DOMAIN_FRF, is a reference all the same).
    void mark_type_codes() {
        const std::string entry = ascii_upper_copy(s_.name);
        for (StructCard& card : s_.cards) {
            for (StructField& f : card.fields) {
                std::optional<TypeCodePair> pair = type_code_pair(entry, f.name, !f.reference.is_single() &&
                                                                                     !f.reference.is_none());
                if (!pair) continue;
                for (std::uint32_t k = 0; k < card.fields.size(); ++k) {
                    if (!ascii_iequals(trim_field(card.fields[k].name), pair->type_field)) continue;
                    f.type_field = k;
                    f.type_codes = pair->codes;
                    s_.type_coded = true;
                    if (pair->codes.count != 0) f.reference = pair->codes.any();
                    break;
                }
            }
        }
    }

    std::int32_t expression(std::uint16_t index_plus_one) {
        if (index_plus_one == 0) return -1;
        const keywords::ExprRecord& e = tables().exprs[index_plus_one - 1];
        s_.code.emplace_back(tables().code + e.first, tables().code + e.first + e.count);
        return static_cast<std::int32_t>(s_.code.size() - 1);
    }

    // Items of one table list into s_.items[at .. at+count); a set's
    // children go to the end, where copy_items places them in turn.
    void copy_items(std::uint32_t first, std::uint32_t count, std::size_t at) {
        const auto& t = tables();
        for (std::uint32_t k = 0; k < count; ++k) {
            const keywords::ItemRecord& r = t.items[first + k];
            StructItem it;
            it.kind = static_cast<ItemKind>(r.kind);
            it.card = r.card;
            it.when = expression(r.when);
            it.count = expression(r.count);
            if (it.kind == ItemKind::Set) {
                it.first_child = static_cast<std::uint32_t>(s_.items.size());
                it.child_count = r.child_count;
                s_.items.resize(s_.items.size() + r.child_count);
                s_.items[at + k] = it;
                copy_items(r.children, r.child_count, it.first_child);
                continue;
            }
            for (std::uint32_t d = 0; d < r.default_count; ++d) {
                const keywords::DefaultRecord& dr = t.defaults[r.defaults + d];
                set_default(s_.cards.at(it.card).fields.at(dr.field), dr.value);
            }
            s_.items[at + k] = it;
        }
    }

    void copy_option(const keywords::OptionRecord& r) {
        const auto& t = tables();
        StructOption o;
        o.name = std::string(pool_text(r.name, r.name_len));
        o.post = r.post != 0;
        o.by_more = r.by_more != 0;
        std::vector<StructField*> flat;
        for (std::uint32_t k = 0; k < r.card_count; ++k) {
            const keywords::CardRecord& cr = t.cards[t.option_cards[r.cards + k]];
            StructCard card;
            for (std::uint32_t i = 0; i < cr.field_count; ++i) {
                const keywords::FieldRecord& fr = t.fields[cr.first_field + i];
                StructField f;
                f.name = std::string(pool_text(fr.name, fr.name_len));
                f.kind = fr.kind;
                f.width = fr.width;
                card.fields.push_back(std::move(f));
            }
            o.cards.push_back(static_cast<std::uint32_t>(s_.cards.size()));
            s_.cards.push_back(std::move(card));
        }
        for (std::uint32_t c : o.cards)
            for (StructField& f : s_.cards[c].fields) flat.push_back(&f);
        for (std::uint32_t d = 0; d < r.default_count; ++d) {
            const keywords::DefaultRecord& dr = t.defaults[r.defaults + d];
            if (dr.field < flat.size()) set_default(*flat[dr.field], dr.value);
        }
        s_.options.push_back(std::move(o));
    }

    KeywordEntry entry_;
    CardStructure& s_;
};

struct Cache {
    struct Slot {
        std::once_flag once;
        std::unique_ptr<CardStructure> structure;
    };
    std::unique_ptr<Slot[]> slots;
    std::size_t size;

    Cache() : size(tables().handwritten_count + tables().entry_count) { slots = std::make_unique<Slot[]>(size); }
};

Cache& cache() {
    static Cache c;
    return c;
}

// A generated entry or an alias of one, by its whole name (ASCII case ignored).
std::optional<KeywordEntry> find_entry(std::string_view upper_name) {
    if (std::optional<KeywordEntry> e = KeywordLibrary::lookup(upper_name)) return e;
    const auto& t = tables();
    const auto* first = t.aliases;
    const auto* last = first + t.alias_count;
    const auto* it = std::lower_bound(first, last, upper_name, [](const keywords::AliasRecord& a, std::string_view key) {
        return pool_text(a.name, a.name_len) < key;
    });
    if (it != last && pool_text(it->name, it->name_len) == upper_name) return KeywordLibrary::generated(it->entry);
    return std::nullopt;
}

// The words after the first of a name split at '_'.
std::vector<std::string> name_words(std::string_view upper) {
    std::vector<std::string> words;
    std::size_t at = upper.find('_');
    while (at != std::string_view::npos) {
        const std::size_t next = upper.find('_', at + 1);
        words.emplace_back(upper.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1));
        at = next;
    }
    return words;
}

// How option words after an entry's name ask its blocks to be read; none
// when a word is no option of the entry.
std::optional<BlockForm> form_of(const CardStructure& s, const std::vector<std::string>& suffix) {
    BlockForm form;
    std::vector<std::string> used;
    for (const std::string& w : suffix) {
        if (std::find(used.begin(), used.end(), w) != used.end()) return std::nullopt;
        used.push_back(w);
        std::string word = w;
        // A _TITLE on an entry without a TITLE option names its ID option,
        // or, when it has none either, one title line before the first record.
        if (word == "TITLE" && !s.has_title_option) {
            if (!s.has_id_option) {
                form.title_line = true;
                continue;
            }
            word = "ID";
        }
        bool known = false;
        for (std::uint32_t o = 0; o < s.options.size(); ++o) {
            if (s.options[o].by_more || s.options[o].name != word) continue;
            if (std::find(form.options.begin(), form.options.end(), o) == form.options.end()) form.options.push_back(o);
            known = true;
        }
        for (const std::string& ow : s.option_words) known = known || ow == word;
        if (!known) return std::nullopt;
        if (word != w) form.words.push_back(word);
    }
    return form;
}

// Entries and bare names by their words in any order: the first word (the
// keyword's family), then the others sorted. Decks write option words where
// the library's name has them elsewhere (*RIGIDWALL_PLANAR_ID_MOVING for
// RIGIDWALL_PLANAR_MOVING with its ID option), and the solver reads them.
std::string word_key(std::string_view first, std::vector<std::string> rest) {
    std::sort(rest.begin(), rest.end());
    std::string key(first);
    for (const std::string& w : rest) {
        key += '_';
        key += w;
    }
    return key;
}

const HashMap<std::string, std::vector<KeywordEntry>>& entries_by_words() {
    static const HashMap<std::string, std::vector<KeywordEntry>> index = [] {
        HashMap<std::string, std::vector<KeywordEntry>> out;
        auto add = [&](std::string_view name, KeywordEntry e) {
            const std::string upper = ascii_upper_copy(name);
            const std::size_t cut = upper.find('_');
            if (cut == std::string::npos) return;
            out[word_key(std::string_view(upper).substr(0, cut), name_words(upper))].push_back(e);
        };
        for (std::size_t k = 0; k < KeywordLibrary::generated_count(); ++k) {
            const KeywordEntry e = KeywordLibrary::generated(k);
            add(e.name(), e);
        }
        const auto& t = tables();
        for (std::uint32_t k = 0; k < t.alias_count; ++k)
            add(pool_text(t.aliases[k].name, t.aliases[k].name_len), KeywordLibrary::generated(t.aliases[k].entry));
        return out;
    }();
    return index;
}

// A name whose words are an entry's words and option words of that entry, in
// any order: the fewest option words first. At most three option words are
// tried (no entry takes more at once).
std::optional<ResolvedKeyword> resolve_any_order(std::string_view upper) {
    const std::size_t cut = upper.find('_');
    if (cut == std::string_view::npos) return std::nullopt;
    const std::string_view first = upper.substr(0, cut);
    const std::vector<std::string> rest = name_words(upper);
    if (rest.size() > 16) return std::nullopt;
    const auto& index = entries_by_words();
    const std::size_t n = rest.size();
    for (std::size_t r = 0; r <= std::min<std::size_t>(3, n); ++r) {
        // Every choice of r option words among the rest, as a bit mask.
        for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
            if (static_cast<std::size_t>(std::popcount(mask)) != r) continue;
            std::vector<std::string> kept, options;
            for (std::size_t k = 0; k < n; ++k) (mask & (1u << k) ? options : kept).push_back(rest[k]);
            auto it = index.find(word_key(first, kept));
            if (it == index.end()) continue;
            for (const KeywordEntry& e : it->second)
                if (std::optional<BlockForm> form = form_of(structure_of(e), options))
                    return ResolvedKeyword{e, std::move(*form)};
        }
    }
    return std::nullopt;
}

}  // namespace

const CardStructure& structure_of(KeywordEntry entry) {
    Cache& c = cache();
    Cache::Slot& slot = c.slots[entry.index()];
    std::call_once(slot.once, [&] {
        auto s = std::make_unique<CardStructure>();
        Builder(entry, *s).build();
        slot.structure = std::move(s);
    });
    return *slot.structure;
}

std::optional<ResolvedKeyword> resolve_keyword(std::string_view name) {
    std::string upper = ascii_upper_copy(name);
    if (upper.size() > 1 && upper.back() == '+') upper.pop_back();
    std::optional<ResolvedKeyword> out;
    if (std::optional<KeywordEntry> e = find_entry(upper)) {
        out = ResolvedKeyword{*e, BlockForm{}};
    } else {
        // The longest leading part that is an entry, followed by its option words.
        for (std::size_t at = upper.rfind('_'); at != std::string::npos && at > 0; at = upper.rfind('_', at - 1)) {
            std::optional<KeywordEntry> base = find_entry(std::string_view(upper).substr(0, at));
            if (!base) continue;
            std::vector<std::string> suffix = name_words(std::string_view(upper).substr(at));
            if (std::optional<BlockForm> form = form_of(structure_of(*base), suffix)) {
                out = ResolvedKeyword{*base, std::move(*form)};
                break;
            }
        }
        if (!out) out = resolve_any_order(upper);
        if (!out) return std::nullopt;
    }
    // option("X") holds when X is one of the name's words.
    std::vector<std::string> words = name_words(upper);
    words.insert(words.end(), out->form.words.begin(), out->form.words.end());
    out->form.words = std::move(words);
    return out;
}

namespace {

// Names as read, resolved once per process: a deck repeats a few dozen names
// in tens of thousands of blocks, and one field read or write (a block's
// name resolved anew) would otherwise spend more on the name than on the
// field. Bounded: a stream of distinct names (random bytes) stops being kept.
class ResolvedNames {
public:
    std::shared_ptr<const std::optional<ResolvedKeyword>> get(std::string_view name) {
        {
            std::shared_lock lock(mutex_);
            auto it = names_.find(name);
            if (it != names_.end()) return it->second;
        }
        auto r = std::make_shared<const std::optional<ResolvedKeyword>>(resolve_keyword(name));
        std::unique_lock lock(mutex_);
        if (names_.size() < kKept) names_.emplace(std::string(name), r);
        return r;
    }

private:
    static constexpr std::size_t kKept = 4096;
    std::shared_mutex mutex_;
    HashMap<std::string, std::shared_ptr<const std::optional<ResolvedKeyword>>> names_;
};

ResolvedNames& resolved_names() {
    static ResolvedNames names;
    return names;
}

}  // namespace

std::optional<BuiltinBlock> builtin_block(const KeywordText& text, std::size_t block) {
    if (block >= text.blocks.size()) return std::nullopt;
    const std::string_view bytes = text.bytes();
    const BlockSpan& span = text.blocks[block];
    const std::string_view name = block_name_bytes(bytes, span);
    if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
    const std::shared_ptr<const std::optional<ResolvedKeyword>> r = resolved_names().get(name);
    if (!*r) return std::nullopt;
    return BuiltinBlock{(*r)->entry, StructuredBlock{block_body(bytes, span), span.card_format, (*r)->form}};
}

std::vector<StructuredBlock> blocks_of(const std::vector<const KeywordText*>& files, KeywordEntry entry) {
    // A block named exactly like the entry (the common case) is read with
    // no options; the name's words matter only to option(...) conditions.
    const CardStructure& s = structure_of(entry);
    const bool needs_words = !s.option_words.empty();
    // Names that may lead to the entry: its own and its aliases'. A block
    // is resolved in full only when its name starts with one of them.
    std::vector<std::string> stems{ascii_upper_copy(entry.name())};
    const auto& t = tables();
    for (std::uint32_t k = 0; k < t.alias_count; ++k)
        if (KeywordLibrary::generated(t.aliases[k].entry) == entry) stems.emplace_back(pool_text(t.aliases[k].name, t.aliases[k].name_len));
    // A name of the entry's family that starts otherwise may still be the
    // entry with its option words elsewhere (*RIGIDWALL_PLANAR_ID_MOVING):
    // such names are resolved once each.
    const std::string family = stems[0].substr(0, stems[0].find('_') == std::string::npos ? stems[0].size() : stems[0].find('_') + 1);
    HashMap<std::string_view, bool> other_order;
    std::vector<StructuredBlock> out;
    for (const KeywordText* file : files) {
        if (file == nullptr) continue;
        const std::string_view bytes = file->bytes();
        for (const BlockSpan& span : file->blocks) {
            const std::string_view name = block_name_bytes(bytes, span);
            bool may = false;
            for (const std::string& stem : stems)
                may = may || (name.size() >= stem.size() && ascii_iequals(name.substr(0, stem.size()), stem));
            if (!may && family.back() == '_' && name.size() > family.size() &&
                ascii_iequals(name.substr(0, family.size()), family)) {
                auto it = other_order.find(name);
                if (it == other_order.end()) {
                    std::optional<ResolvedKeyword> r = is_valid_utf8(name) ? resolve_keyword(name) : std::nullopt;
                    it = other_order.emplace(name, r && r->entry == entry).first;
                }
                may = it->second;
            }
            if (!may || !is_valid_utf8(name)) continue;
            if (!needs_words && ascii_iequals(name, stems[0])) {
                out.push_back(StructuredBlock{block_body(bytes, span), span.card_format, BlockForm{}});
                continue;
            }
            std::optional<ResolvedKeyword> r = resolve_keyword(name);
            if (!r || !(r->entry == entry)) continue;
            out.push_back(StructuredBlock{block_body(bytes, span), span.card_format, std::move(r->form)});
        }
    }
    return out;
}

ColumnTable read_builtin(const std::vector<const KeywordText*>& files, KeywordEntry entry,
                         const StructuredReadOptions& options) {
    const std::vector<StructuredBlock> blocks = blocks_of(files, entry);
    return read_structured(structure_of(entry), blocks, options);
}

}  // namespace morvik
