// references_resolve: every value of a field the keyword library marks as a
// reference must name a definition of its kind somewhere in the deck.
//
// 1. Every file is scanned on the worker pool, one task per file. A block is
//    read by its keyword's card structure, so that every record, card, table
//    row and series value is seen (a *SET_NODE_LIST of many lines, a curve
//    used on the second line of a *LOAD_NODE_POINT block). Blocks of fixed
//    groups of lines (nodes, elements) take the direct line scan of
//    fixed_scan.hpp; large ones are set aside for step 2.
// 2. The large fixed-group blocks are cut into pieces after card lines and
//    the pieces scanned on the pool, so that one big mesh file does not hold
//    the check to one thread.
// 3. The unresolved values ("hits") are put in the deck's order (file, block,
//    position) and become findings, numbered by a line cursor walking
//    through each file once.
// A value that resolves costs a field cut, a number parse and a bit test per
// candidate kind, and allocates nothing.
#include <algorithm>
#include <string>

#include "keywords/library.hpp"
#include "model/block_names.hpp"
#include "model/definitions.hpp"
#include "model/names.hpp"
#include "platform/pool.hpp"
#include "validate/checks.hpp"
#include "model/resolved.hpp"
#include "validate/element_refs.hpp"
#include "validate/fixed_scan.hpp"
#include "validate/references.hpp"
#include "validate/unread_blocks.hpp"

namespace morvik {

namespace {

struct Hit {
    std::size_t file = 0;
    std::size_t block = 0;
    std::uint64_t offset = 0;  // of the value's line, in the file
    const CardStructure* structure = nullptr;
    std::uint32_t card = 0;
    std::uint32_t field = 0;
    RefTarget target;
    std::int64_t value = 0;
};

struct BigBlock {
    std::size_t file = 0;
    std::size_t block = 0;
    const CardStructure* structure = nullptr;
    FixedLayout layout;
    std::string_view body;
};

struct Scan {
    const DeckModel& deck;
    const DefinedIdSets& ids;
    bool connectivity = false;
};

// How a slot's values are tested: a single kind goes straight to its id set
// with the file's offset for it (the test of reference_resolves, without
// looking the kind up per value); a list of kinds takes the general test.
struct SlotTest {
    bool single = false;
    const IdSet* set = nullptr;  // single: null when the deck defines nothing of the kind
    std::int64_t offset = 0;
};

bool resolves(const Scan& scan, const SlotTest& t, const FixedSlot& slot, std::int64_t value,
              const TransformOffsets* offsets) {
    if (!t.single) return reference_resolves(scan.deck, slot.target, value, offsets);
    if (!t.set) return true;
    const std::int64_t g = sign_keeping_id(value, t.offset);
    return t.set->contains(g) || (g < 0 && t.set->contains(magnitude_of(g)));
}

// Hits of one fixed-group text (a block or a piece of one).
bool scan_fixed(const Scan& scan, std::size_t file, std::size_t block, const CardStructure& s, const FixedLayout& layout,
                std::string_view text, std::size_t first, std::string_view bytes, std::vector<Hit>& hits) {
    const TransformOffsets* offsets = scan.deck.offsets_of(file);
    std::vector<SlotTest> tests(layout.slot_count);
    for (const auto& line : layout.lines)
        for (const FixedSlot& slot : line) {
            if (!slot.target.is_single()) continue;
            const EntityKind kind = kinds_of(slot.target).kinds[0];
            const IdSet* set = is_element_kind(kind) ? scan.deck.element_ids(kind) : scan.ids.of(kind);
            tests[slot.index] = SlotTest{true, set, offsets ? offset_for(*offsets, kind) : 0};
        }
    bool encrypted = false;
    scan_fixed_references(layout, text, first, [&](const FixedSlot& slot, std::int64_t value, std::string_view line) {
        if (value == 0 || resolves(scan, tests[slot.index], slot, value, offsets)) return;
        hits.push_back(Hit{file, block, static_cast<std::uint64_t>(line.data() - bytes.data()), &s, slot.card, slot.field,
                           slot.target, value});
    }, encrypted);
    return encrypted;
}

// Step 1 for one file: its hits, and its fixed-group blocks of more than
// `piece_bytes`.
void scan_file(const Scan& scan, std::size_t file, std::size_t piece_bytes, std::vector<Hit>& hits,
               std::vector<BigBlock>& big) {
    const DeckModel& deck = scan.deck;
    const KeywordText& text = deck.file(file);
    const std::string_view bytes = text.bytes();
    const TransformOffsets* offsets = deck.offsets_of(file);
    // A file whose element references were summarised (a workspace shares
    // one summary per file among its decks): when every id the summary holds
    // resolves in this deck, the blocks it covers cannot give a finding.
    std::shared_ptr<const ElementRefSummary> resolved_elements;
    if (scan.connectivity) {
        if (auto* source = dynamic_cast<ElementRefSource*>(deck.shared.get())) {
            resolved_elements = source->element_refs(text);
            if (resolved_elements && !element_refs_resolve(deck, file, *resolved_elements)) resolved_elements.reset();
        }
    }
    BlockNames names(text);
    for (std::size_t b = 0; b < text.blocks.size(); ++b) {
        const BlockSpan& span = text.blocks[b];
        const BlockNames::Name& name = names.of(b);
        if (!name.builtin || !(name.builtin->entry.has_references() || name.structure->type_coded)) continue;
        if (resolved_elements && name.defines_elements && resolved_elements->covers(b)) continue;
        const std::string& base = name.base;
        // A schema registered for the keyword replaces the library's reading,
        // and registered schemas carry no reference marks.
        if (!deck.schemas.empty() && deck.schemas.find(base) != deck.schemas.end()) continue;
        // Element connectivity (by far the most lines of a mesh) only when
        // asked; the ELEMENT_ keywords that define no elements (a mass on a
        // part, a seatbelt retractor) are read like any other.
        if (!scan.connectivity && name.defines_elements) continue;

        const BuiltinBlock* builtin = names.builtin(b);
        const CardStructure& s = *name.structure;
        // Values written &name read as the deck's parameters make them.
        if (std::shared_ptr<const ResolvedBody> r = resolved_body(deck, file, b, s, builtin->block)) {
            const StructuredBlock read{r->text, builtin->block.format, builtin->block.form};
            for_each_reference(s, read, [&](const ReferenceSite& site) {
                if (site.value == 0) return;
                const RefTarget target = site.target;
                if (target.is_none() || reference_resolves(scan.deck, target, site.value, offsets)) return;
                hits.push_back(Hit{file, b, span.body_start + r->original_offset(site.line_start), &s, site.card,
                                   site.field, target, site.value});
            });
            continue;
        }
        // Fixed layouts read each slot's mark; a code beside a value is read
        // by the card walk alone.
        if (!s.type_coded) {
            if (std::optional<FixedLayout> layout = fixed_reference_layout(s, builtin->block)) {
                if (builtin->block.body.size() > piece_bytes) {
                    big.push_back(BigBlock{file, b, &s, std::move(*layout), builtin->block.body});
                } else {
                    scan_fixed(scan, file, b, s, *layout, builtin->block.body, 0, bytes, hits);
                }
                continue;
            }
        }
        const std::string_view body = builtin->block.body;
        for_each_reference(s, builtin->block, [&](const ReferenceSite& site) {
            if (site.value == 0) return;
            const RefTarget target = site.target;
            if (target.is_none() || reference_resolves(scan.deck, target, site.value, offsets)) return;
            hits.push_back(Hit{file, b, static_cast<std::uint64_t>(body.data() - bytes.data()) + site.line_start, &s,
                               site.card, site.field, target, site.value});
        });
    }
}

// The id a reference names: as written where no offset applies, else the
// global id the deck looks for, with the written id and the offset it took
// ("1007 (7 + idmoff 1000)"), so that a message never names an id that may
// well exist. Kinds of one target whose offsets differ leave the id as
// written.
std::string referenced_id_text(RefTarget target, std::int64_t value, const TransformOffsets* offsets) {
    const RefKinds kinds = kinds_of(target);
    if (!offsets || kinds.size() == 0) return std::to_string(value);
    const std::string_view name = offset_name(kinds.kinds[0]);
    for (EntityKind k : kinds)
        if (offset_name(k) != name) return std::to_string(value);
    const std::int64_t offset = offset_for(*offsets, kinds.kinds[0]);
    if (offset == 0) return std::to_string(value);
    const std::string global = std::to_string(sign_keeping_id(value, offset));
    if (value < 0) return global + " (" + std::to_string(value) + " with " + std::string(name) + " " + std::to_string(offset) + ")";
    return global + " (" + std::to_string(value) + " + " + std::string(name) + " " + std::to_string(offset) + ")";
}

struct Piece {
    const BigBlock* block = nullptr;
    FixedPiece piece;
};

}  // namespace

std::vector<Finding> check_references_resolve(const DeckModel& deck, const RuleCheck& check) {
    return check_references_resolve(deck, check, ReferenceScanOptions{});
}

std::vector<Finding> check_references_resolve(const DeckModel& deck, const RuleCheck& check,
                                              const ReferenceScanOptions& options) {
    const std::size_t piece_bytes = std::max<std::size_t>(options.piece_bytes, 1);
    // Element ids are read only if some value names an element.
    const Scan scan{deck, deck.defined_ids_but_elements(), check.connectivity};
    deck.offset_view();

    // 1. Files.
    const std::size_t n_files = deck.file_count();
    std::vector<std::vector<Hit>> file_hits(n_files);
    std::vector<std::vector<BigBlock>> file_big(n_files);
    pool::for_each_index(n_files, [&](std::size_t f) { scan_file(scan, f, piece_bytes, file_hits[f], file_big[f]); });

    // 2. Pieces of the large fixed-group blocks.
    std::size_t big_bytes = 0;
    for (const auto& list : file_big)
        for (const BigBlock& b : list) big_bytes += b.body.size();
    std::vector<Piece> pieces;
    if (big_bytes > 0) {
        const std::size_t tasks = 4 * std::max<std::size_t>(pool::concurrency(), 1);
        const std::size_t size = std::max(piece_bytes / 4 + 1, big_bytes / tasks + 1);
        for (const auto& list : file_big)
            for (const BigBlock& b : list)
                for (const FixedPiece& p : cut_fixed_pieces(b.body, size, b.layout.lines.size()))
                    pieces.push_back(Piece{&b, p});
    }
    std::vector<std::vector<Hit>> piece_hits(pieces.size());
    std::vector<char> piece_encrypted(pieces.size(), 0);
    pool::for_each_index(pieces.size(), [&](std::size_t i) {
        const Piece& p = pieces[i];
        piece_encrypted[i] = scan_fixed(scan, p.block->file, p.block->block, *p.block->structure, p.block->layout,
                                        p.piece.text, p.piece.first, deck.file(p.block->file).bytes(), piece_hits[i]);
    });
    // A block holding an encrypted section is read again whole: a piece
    // starting inside the section read its ciphertext as cards.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!piece_encrypted[i]) continue;
        const BigBlock* b = pieces[i].block;
        std::size_t first = i;
        while (first > 0 && pieces[first - 1].block == b) --first;
        std::size_t end = i;
        while (end < pieces.size() && pieces[end].block == b) ++end;
        for (std::size_t k = first; k < end; ++k) {
            piece_hits[k].clear();
            piece_encrypted[k] = 0;
        }
        scan_fixed(scan, b->file, b->block, *b->structure, b->layout, b->body, 0, deck.file(b->file).bytes(),
                   piece_hits[first]);
    }

    // 3. Findings in the deck's order.
    std::vector<Hit> hits;
    for (auto& list : file_hits) hits.insert(hits.end(), list.begin(), list.end());
    for (auto& list : piece_hits) hits.insert(hits.end(), list.begin(), list.end());
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return std::tie(a.file, a.block, a.offset) < std::tie(b.file, b.block, b.offset);
    });
    std::vector<Finding> out;
    out.reserve(hits.size());
    std::size_t file = SIZE_MAX, block = SIZE_MAX;
    std::string base;
    std::optional<LineCursor> lines;
    for (const Hit& h : hits) {
        const KeywordText& text = deck.file(h.file);
        if (h.file != file) lines.emplace(text);
        if (h.file != file || h.block != block) {
            base = canonical_name(block_name_bytes(text.bytes(), text.blocks[h.block]));
            file = h.file;
            block = h.block;
        }
        Finding f;
        f.rule = check.name();
        f.keyword = base;
        f.file = text.path;
        f.line = lines->line_of(h.offset);
        const StructField& field = h.structure->cards[h.card].fields[h.field];
        f.message = base + "." + (field.key.empty() ? field.name : field.key) + " references " +
                    ref_target_text(h.target) + " " + referenced_id_text(h.target, h.value, deck.offsets_of(h.file)) +
                    " \u2014 not defined in the deck";
        f.severity = check.default_severity();
        out.push_back(std::move(f));
    }
    // What could not be checked is said: unknown keywords, encrypted content.
    std::vector<Finding> unread = unread_block_findings(deck, check, check.connectivity);
    out.insert(out.end(), std::make_move_iterator(unread.begin()), std::make_move_iterator(unread.end()));
    return out;
}

}  // namespace morvik
