// duplicate_ids and unreferenced_entities: the deck's definitions, each
// record of a block one definition, looked at as a whole.
#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_map>

#include "keywords/entity_kinds.hpp"
#include "keywords/library.hpp"
#include "model/block_names.hpp"
#include "model/definitions.hpp"
#include "model/fields.hpp"
#include "model/names.hpp"
#include "model/resolved.hpp"
#include "parser/ascii.hpp"
#include "platform/hashing.hpp"
#include "platform/pool.hpp"
#include "validate/unread_blocks.hpp"
#include "validate/checks.hpp"
#include "validate/definition_lines.hpp"
#include "validate/references.hpp"

namespace morvik {

namespace {

std::string block_base(const DeckModel& deck, std::size_t file, std::uint64_t block) {
    const KeywordText& text = deck.file(file);
    return canonical_name(block_name_bytes(text.bytes(), text.blocks[static_cast<std::size_t>(block)]));
}

struct KindId {
    EntityKind kind;
    std::int64_t id;
    bool operator==(const KindId&) const = default;
};

struct KindIdHash {
    std::size_t operator()(const KindId& k) const {
        return std::hash<std::int64_t>()(k.id) * 31u + static_cast<std::size_t>(k.kind);
    }
};

}  // namespace

// 1. Every library-kind definition of every file (each record of a block),
//    its id made global with the file's offsets in the sign-keeping form, so
//    that one include placed twice with different offsets does not collide
//    with itself, is looked up in the deck's definition index, which keeps
//    the first place of each (kind, global id): a definition found elsewhere
//    is a later one of its id. Only those are grouped (one hash look-up per
//    definition, nothing allocated for the ids defined once).
// 2. Groups (the first place, then the later ones in the deck's order) are
//    ordered by their first place, each place one finding.
std::vector<Finding> check_duplicate_ids(const DeckModel& deck, const RuleCheck& check) {
    const auto& local = deck.local_definitions();
    const DefinitionIndex& index = deck.definitions();
    std::unordered_map<KindId, std::vector<DefinitionAt>, KindIdHash> groups;
    std::vector<KindId> order;  // first appearance of each key among the later places
    for (std::size_t f = 0; f < local.size(); ++f) {
        const TransformOffsets* offsets = deck.offsets_of(f);
        for (const LocalDefinition& d : local[f]->definitions) {
            const std::int64_t id = offsets ? sign_keeping_id(d.id, offset_for(*offsets, d.kind)) : d.id;
            const DefinitionPlace* first = index.find(d.kind, id);
            if (!first || (first->file == f && first->block == d.block && first->record == d.record && first->row == d.row))
                continue;
            auto [it, fresh] = groups.try_emplace(KindId{d.kind, id});
            if (fresh) {
                order.push_back(it->first);
                it->second.push_back(DefinitionAt{first->file, first->block, first->record, first->row});
            }
            it->second.push_back(DefinitionAt{f, d.block, d.record, d.row});
        }
    }
    // One place defines one (kind, id), so first places never tie.
    std::sort(order.begin(), order.end(), [&](const KindId& a, const KindId& b) {
        const DefinitionAt& x = groups[a].front();
        const DefinitionAt& y = groups[b].front();
        return std::tie(x.file, x.block, x.record, x.row) < std::tie(y.file, y.block, y.record, y.row);
    });
    const std::vector<KindId>& kept = order;
    std::vector<DefinitionAt*> places;
    for (const KindId& k : kept)
        for (DefinitionAt& at : groups[k]) places.push_back(&at);
    fill_definition_lines(deck, places);

    std::vector<Finding> out;
    for (const KindId& k : kept) {
        const std::vector<DefinitionAt>& group = groups[k];
        const std::string message = "duplicate " + std::string(entity_kind_name(k.kind)) + " id " + std::to_string(k.id) +
                                    " \u2014 defined by " + std::to_string(group.size()) + " keywords in the deck";
        for (const DefinitionAt& at : group) {
            Finding f;
            f.rule = check.name();
            f.keyword = block_base(deck, at.file, at.block);
            f.file = deck.file(at.file).path;
            f.line = at.line;
            f.message = message;
            f.severity = check.default_severity();
            out.push_back(std::move(f));
        }
    }
    return out;
}

namespace {

// The kinds whose unused definitions are reported, in report order.
constexpr EntityKind kReported[] = {
    EntityKind::Material, EntityKind::ThermalMaterial, EntityKind::Section,   EntityKind::Eos,
    EntityKind::Hourglass, EntityKind::Curve,          EntityKind::Coord,     EntityKind::Vector,
    EntityKind::Box,       EntityKind::Transform,      EntityKind::NodeSet,   EntityKind::PartSet,
    EntityKind::SegmentSet, EntityKind::ShellSet,      EntityKind::SolidSet,  EntityKind::BeamSet,
    EntityKind::DiscreteSet, EntityKind::Sensor,       EntityKind::Define,    EntityKind::IcfdSection,
    EntityKind::IcfdMaterial,
};

bool reported(EntityKind k) {
    return k != EntityKind::Node && !is_element_kind(k) && k != EntityKind::Part && k != EntityKind::IcfdPart;
}

constexpr EntityKind kSetKinds[] = {EntityKind::NodeSet,  EntityKind::PartSet, EntityKind::SegmentSet,
                                    EntityKind::ShellSet, EntityKind::SolidSet, EntityKind::BeamSet,
                                    EntityKind::DiscreteSet};

// `name` is `stem` followed by nothing but digits (SID, SID2, LCID10).
bool in_family(std::string_view name, std::string_view stem) {
    if (name.size() < stem.size() || !ascii_iequals(name.substr(0, stem.size()), stem)) return false;
    for (char c : name.substr(stem.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

// Ids known to be used, per kind: magnitudes of global ids.
// Per file, gathered in a list (with repeats); for the deck, one id set per
// kind.
using Used = std::array<std::vector<std::int64_t>, kEntityKindCount>;

// Fields that hold ids but carry no reference mark: an integer field named
// like a set id (SID, SETID, NSID) or a curve id (LCID). Its values count as
// uses of sets of every kind, or of curves.
struct LooseField {
    std::string name;
    bool curve;
};

std::vector<LooseField> loose_fields(const CardStructure& s) {
    std::vector<LooseField> out;
    for (const StructCard& card : s.cards)
        for (const StructField& f : card.fields) {
            if (f.kind != FieldKind::Int || !f.reference.is_none()) continue;
            const bool curve = in_family(f.name, "LCID");
            if (!curve && !in_family(f.name, "SID") && !in_family(f.name, "SETID") && !in_family(f.name, "NSID")) continue;
            bool seen = false;
            for (const LooseField& l : out) seen = seen || ascii_iequals(l.name, f.name);
            if (!seen) out.push_back({f.name, curve});
        }
    return out;
}

void add_use(Used& used, EntityKind k, std::int64_t value, const TransformOffsets* offsets) {
    const std::int64_t g = offsets ? sign_keeping_id(value, offset_for(*offsets, k)) : value;
    used[static_cast<std::size_t>(k)].push_back(magnitude_of(g));
}

// Whether any reference field of the structure may name a reported kind
// (element blocks are read only then: most of them refer to nodes and
// parts alone).
bool refers_to_reported(const CardStructure& s) {
    for (const StructCard& card : s.cards)
        for (const StructField& f : card.fields)
            for (EntityKind k : kinds_of(f.reference))
                if (reported(k)) return true;
    return false;
}

Used uses_in_file(const DeckModel& deck, std::size_t file) {
    Used used;
    const KeywordText& text = deck.file(file);
    const TransformOffsets* offsets = deck.offsets_of(file);
    std::unordered_map<const CardStructure*, std::vector<LooseField>> loose_of;
    // A deck without parameters (most) reads every block as written.
    const bool resolving = !deck.parameters().no_definitions();
    BlockNames names(text);
    for (std::size_t b = 0; b < text.blocks.size(); ++b) {
        const BlockNames::Name& name = names.of(b);
        if (!name.builtin) continue;
        const std::string& base = name.base;
        if (base == "NODE") continue;
        const CardStructure& s = *name.structure;
        auto loose = loose_of.find(&s);
        if (loose == loose_of.end()) loose = loose_of.emplace(&s, loose_fields(s)).first;
        if (base.starts_with("ELEMENT_") && !refers_to_reported(s)) continue;
        const BuiltinBlock* builtin = names.builtin(b);
        // Values written &name read as the deck's parameters make them, and
        // place the cards they decide.
        std::shared_ptr<const ResolvedBody> r;
        if (resolving && (builtin->entry.has_references() || !loose->second.empty()))
            r = resolved_body(deck, file, b, s, builtin->block);
        std::optional<StructuredBlock> rewritten;  // the form is copied only then
        if (r) rewritten.emplace(StructuredBlock{r->text, builtin->block.format, builtin->block.form});
        const StructuredBlock& read = rewritten ? *rewritten : builtin->block;
        if (builtin->entry.has_references() || s.type_coded) {
            for_each_reference(s, read, [&](const ReferenceSite& site) {
                if (site.value == 0) return;
                // A code that names nothing known leaves what the field may
                // name: each of those counts as used, so that nothing is
                // called unused on a guess.
                const RefTarget target =
                    site.coded && site.target.is_none() ? s.cards[site.card].fields[site.field].reference : site.target;
                for (EntityKind k : kinds_of(target)) add_use(used, k, site.value, offsets);
            });
        }
        // A definition's own id (the SID of a *SET_NODE_LIST, the LCID of a
        // *DEFINE_CURVE) is no use of anything.
        std::string_view own_id;
        if (!loose->second.empty())
            if (name.rule) own_id = s.cards[name.rule->id_card].fields[0].name;
        for (const LooseField& field : loose->second) {
            if (ascii_iequals(field.name, own_id)) continue;
            for_each_field_site(s, read, field.name, [&](std::size_t, std::size_t, const FieldSite& site) {
                if (!site.has_field) return;
                std::optional<std::int64_t> v =
                    resolved_int(deck, file, b, read.body.substr(site.field_start, site.field_end - site.field_start));
                if (!v || *v == 0) return;
                if (field.curve) {
                    add_use(used, EntityKind::Curve, *v, offsets);
                } else {
                    for (EntityKind k : kSetKinds) add_use(used, k, *v, offsets);
                }
            });
        }
    }
    return used;
}

}  // namespace

// 1. Uses: every reference value of every file (blocks read by their card
//    structure, every record), made global with the offsets of the file
//    that holds it, plus the values of unmarked id fields (loose_fields).
//    Node blocks are skipped, and element blocks that can name nothing but
//    nodes, elements and parts (never reported).
// 2. Each definition of a reported kind whose global id is not used is one
//    finding, kinds in report order, within a kind in the deck's order.
std::vector<Finding> check_unreferenced_entities(const DeckModel& deck, const RuleCheck& check) {
    const DefinitionIndex& index = deck.definitions();
    std::vector<Used> per_file =
        pool::map_indices<Used>(deck.file_count(), [&](std::size_t f) { return uses_in_file(deck, f); });
    std::array<IdSet, kEntityKindCount> used;
    for (EntityKind k : kReported) {
        const auto i = static_cast<std::size_t>(k);
        std::vector<std::int64_t> all;
        for (const Used& u : per_file) all.insert(all.end(), u[i].begin(), u[i].end());
        used[i] = IdSet::build(all);
    }

    struct Unused {
        EntityKind kind;
        std::int64_t id;
        DefinitionAt at;
    };
    std::vector<Unused> unused;
    for (EntityKind k : kReported) {
        const std::size_t first = unused.size();
        for (const auto& [id, place] : index.by_kind[static_cast<std::size_t>(k)])
            if (!used[static_cast<std::size_t>(k)].contains(magnitude_of(id)))
                unused.push_back(Unused{k, id, DefinitionAt{place.file, place.block, place.record, place.row}});
        // The index's order is a hash map's; the deck's order reads better
        // and is the same from run to run.
        std::sort(unused.begin() + static_cast<std::ptrdiff_t>(first), unused.end(), [](const Unused& a, const Unused& b) {
            return std::tie(a.at.file, a.at.block, a.at.record, a.at.row, a.id) <
                   std::tie(b.at.file, b.at.block, b.at.record, b.at.row, b.id);
        });
    }
    std::vector<DefinitionAt*> places;
    for (Unused& u : unused) places.push_back(&u.at);
    fill_definition_lines(deck, places);

    std::vector<Finding> out;
    out.reserve(unused.size());
    for (const Unused& u : unused) {
        Finding f;
        f.rule = check.name();
        f.keyword = block_base(deck, u.at.file, u.at.block);
        f.file = deck.file(u.at.file).path;
        f.line = u.at.line;
        f.message = std::string(entity_kind_name(u.kind)) + " " + std::to_string(u.id) + " is defined but never referenced";
        f.severity = check.default_severity();
        out.push_back(std::move(f));
    }
    // A use in a block that could not be read is unknown: say which.
    std::vector<Finding> unread = unread_block_findings(deck, check, false);
    out.insert(out.end(), std::make_move_iterator(unread.begin()), std::make_move_iterator(unread.end()));
    return out;
}

}  // namespace morvik
