#include "model/references.hpp"

#include <vector>

#include "keywords/entity_kinds.hpp"
#include "keywords/library.hpp"
#include "model/definitions.hpp"
#include "model/names.hpp"
#include "model/resolved.hpp"
#include "parser/ascii.hpp"
#include "platform/hashing.hpp"

namespace morvik {

namespace {

// The cards of a structure in the order a record reads them: options read
// before the items, the items (sets entered), options read after them.
std::vector<std::uint32_t> reading_order(const CardStructure& s) {
    std::vector<std::uint32_t> cards;
    for (const StructOption& o : s.options)
        if (!o.post) cards.insert(cards.end(), o.cards.begin(), o.cards.end());
    auto visit = [&](auto& self, std::uint32_t first, std::uint32_t count) -> void {
        for (std::uint32_t k = first; k < first + count; ++k) {
            const StructItem& it = s.items[k];
            if (it.kind == ItemKind::Set) {
                self(self, it.first_child, it.child_count);
            } else {
                cards.push_back(it.card);
            }
        }
    };
    visit(visit, 0, s.top_count);
    for (const StructOption& o : s.options)
        if (o.post) cards.insert(cards.end(), o.cards.begin(), o.cards.end());
    return cards;
}

// A field value as a reference: an integer, or a float truncated.
std::optional<std::int64_t> as_reference(const FieldValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* x = std::get_if<double>(&v)) return float_to_int(*x);
    return std::nullopt;
}

std::optional<EntityRef> resolve_in(const DeckModel& deck, const EntityRef& from, RefTarget target, std::int64_t value) {
    const TransformOffsets* offsets = deck.offsets_of(from.file);
    for (EntityKind kind : ref_kinds(target)) {
        if (std::optional<EntityRef> hit = lookup_entity(deck, kind, global_reference_id(value, kind, offsets)))
            return hit;
    }
    return std::nullopt;
}

}  // namespace

std::optional<EntityRef> lookup_entity(const DeckModel& deck, EntityKind kind, std::int64_t id) {
    const DefinitionPlace* place = deck.definitions().lookup(kind, id);
    if (!place) return std::nullopt;
    return EntityRef{kind, id, place->file, place->block, place->record, place->row};
}

std::optional<FieldValue> read_entity_field(const DeckModel& deck, const EntityRef& entity, std::string_view name) {
    std::optional<FieldLocation> at = find_field(deck, entity.file, entity.block, name, entity.record, true, entity.row);
    if (!at) return std::nullopt;
    return entity_field_value(deck, *at);
}

std::int64_t global_reference_id(std::int64_t value, EntityKind kind, const TransformOffsets* offsets) {
    return offsets ? sign_keeping_id(value, offset_for(*offsets, kind)) : value;
}

std::optional<EntityRef> follow_reference(const DeckModel& deck, const EntityRef& entity, std::string_view name) {
    std::optional<FieldLocation> at = find_field(deck, entity.file, entity.block, name, entity.record, true, entity.row);
    if (!at || at->reference.is_none()) return std::nullopt;
    std::optional<std::int64_t> value = as_reference(entity_field_value(deck, *at));
    if (!value) return std::nullopt;
    return resolve_in(deck, entity, at->reference, *value);
}

std::optional<EntityRef> follow_first(const DeckModel& deck, const EntityRef& entity, EntityKind target) {
    const KeywordText& text = deck.file(entity.file);
    std::optional<BuiltinBlock> b = builtin_block(text, static_cast<std::size_t>(entity.block));
    if (!b) return std::nullopt;
    const CardStructure& s = structure_of(b->entry);
    for (std::uint32_t c : reading_order(s)) {
        for (const StructField& f : s.cards[c].fields) {
            if (!f.reference.accepts(target)) continue;
            // Read by name, so the first field of that name is the one read.
            std::optional<FieldValue> v = read_entity_field(deck, entity, f.name);
            std::optional<std::int64_t> value = v ? as_reference(*v) : std::nullopt;
            if (!value) continue;
            return lookup_entity(deck, target, global_reference_id(*value, target, deck.offsets_of(entity.file)));
        }
    }
    return std::nullopt;
}

namespace {

// reference_resolves with the set of each kind given by set_of(kind), asked
// for in the target's order and only until one holds the value.
template <class SetOf>
bool resolves_in(SetOf&& set_of, RefTarget target, std::int64_t value, const TransformOffsets* offsets) {
    if (target.is_none()) return true;
    bool any = false;
    for (EntityKind kind : ref_kinds(target)) {
        const IdSet* set = set_of(kind);
        if (!set) continue;  // the deck defines nothing of this kind
        any = true;
        const std::int64_t g = global_reference_id(value, kind, offsets);
        if (set->contains(g) || (g < 0 && set->contains(magnitude_of(g)))) return true;
    }
    return !any;
}

}  // namespace

bool reference_resolves(const DefinedIdSets& ids, RefTarget target, std::int64_t value,
                        const TransformOffsets* offsets) {
    if (ids.empty()) return true;
    return resolves_in([&](EntityKind kind) { return ids.of(kind); }, target, value, offsets);
}

bool reference_resolves(const DeckModel& deck, RefTarget target, std::int64_t value, const TransformOffsets* offsets) {
    const DefinedIdSets& ids = deck.defined_ids_but_elements();
    return resolves_in([&](EntityKind kind) { return is_element_kind(kind) ? deck.element_ids(kind) : ids.of(kind); },
                       target, value, offsets);
}

void for_each_file_reference(const DeckModel& deck, std::size_t file, const ReferenceScan& scan,
                             const std::function<void(const FileReference&)>& fn) {
    const KeywordText& text = deck.file(file);
    const std::string_view bytes = text.bytes();
    struct Reader {
        std::optional<ResolvedKeyword> resolved;
        bool skip = true;
    };
    HashMap<std::string_view, Reader> names;
    for (std::size_t b = 0; b < text.blocks.size(); ++b) {
        const BlockSpan& span = text.blocks[b];
        const std::string_view name = block_name_bytes(bytes, span);
        auto it = names.find(name);
        if (it == names.end()) {
            Reader r;
            const std::string base = canonical_name(name);
            const bool registered = !deck.schemas.empty() && deck.schemas.contains(base);
            if (!registered) {
                r.resolved = resolve_name(name);
                r.skip = !r.resolved || !r.resolved->entry.has_references() ||
                         (!scan.elements && defines_elements(base, r.resolved->entry));
            }
            it = names.emplace(name, std::move(r)).first;
        }
        if (it->second.skip) continue;
        const ResolvedKeyword& rk = *it->second.resolved;
        const CardStructure& s = structure_of(rk.entry);
        const StructuredBlock block{block_body(bytes, span), span.card_format, rk.form};
        // Values written &name read as the deck's parameters make them.
        const std::shared_ptr<const ResolvedBody> resolved = resolved_body(deck, file, b, s, block);
        auto at = [&](std::uint64_t offset) { return resolved ? resolved->original_offset(offset) : offset; };
        FileReference ref;
        ref.block = b;
        ref.entry = rk.entry;
        ref.structure = &s;
        for_each_reference(s, resolved ? StructuredBlock{resolved->text, block.format, block.form} : block,
                           [&](const ReferenceSite& site) {
            if (site.value == 0) return;
            ref.site = site;
            ref.line_start = span.body_start + at(site.line_start);
            ref.line_end = span.body_start + at(site.line_end);
            fn(ref);
        });
    }
}

}  // namespace morvik
