// references_resolve: every value of a field the keyword library marks as a
// reference must name a definition of its kind somewhere in the deck.
//
// The files are scanned on the worker pool, one task per file, and the
// per-file findings joined in the deck's file order. A block is read by its
// keyword's card structure, so that every record, card, table row and series
// value is seen (a *SET_NODE_LIST of many lines, a curve used on the second
// line of a *LOAD_NODE block). Values are read straight from the bytes; a
// value that resolves costs a field cut, a number parse and one bit test per
// candidate kind, and allocates nothing.
#include <string>

#include "keywords/library.hpp"
#include "model/names.hpp"
#include "platform/pool.hpp"
#include "validate/checks.hpp"
#include "validate/references.hpp"

namespace morvik {

namespace {

std::vector<Finding> scan_file(const DeckModel& deck, std::size_t file, const RuleCheck& check,
                               const DefinedIdSets& ids) {
    std::vector<Finding> out;
    const KeywordText& text = deck.file(file);
    const std::string_view bytes = text.bytes();
    const TransformOffsets* offsets = deck.offsets_of(file);
    LineCursor lines(bytes, 0, 1);
    for (std::size_t b = 0; b < text.blocks.size(); ++b) {
        const BlockSpan& span = text.blocks[b];
        std::optional<BuiltinBlock> builtin = builtin_block(text, b);
        if (!builtin || !builtin->entry.has_references()) continue;
        const std::string base = canonical_name(block_name_bytes(bytes, span));
        // A schema registered for the keyword replaces the library's reading,
        // and registered schemas carry no reference marks.
        if (!deck.schemas.empty() && deck.schemas.find(base) != deck.schemas.end()) continue;
        // Element connectivity (by far the most lines of a mesh) only when asked.
        if (!check.connectivity && base.starts_with("ELEMENT_")) continue;

        const CardStructure& s = structure_of(builtin->entry);
        const std::vector<SurfaceField> surfaces = surface_fields(s, base);
        const std::string_view body = builtin->block.body;
        const std::uint64_t body_start = static_cast<std::uint64_t>(body.data() - bytes.data());
        bool positioned = false;
        for_each_reference(s, builtin->block, [&](const ReferenceSite& site) {
            if (site.value == 0) return;
            const RefTarget target = site_target(s, surfaces, site, body, builtin->block.format);
            if (target.is_none() || reference_resolves(ids, target, site.value, offsets)) return;
            if (!positioned) {
                lines.reset(span.keyword_line_start, deck.block_line(file, b));
                positioned = true;
            }
            Finding f;
            f.rule = check.name();
            f.keyword = base;
            f.file = text.path;
            f.line = lines.line_of(body_start + site.line_start);
            f.message = base + "." + s.cards[site.card].fields[site.field].name + " references " + ref_target_text(target) +
                        " " + std::to_string(site.value) + " \u2014 not defined in the deck";
            f.severity = check.default_severity();
            out.push_back(std::move(f));
        });
    }
    return out;
}

}  // namespace

std::vector<Finding> check_references_resolve(const DeckModel& deck, const RuleCheck& check) {
    const DefinedIdSets& ids = deck.defined_ids();
    deck.offset_view();
    std::vector<std::vector<Finding>> per_file = pool::map_indices<std::vector<Finding>>(
        deck.file_count(), [&](std::size_t f) { return scan_file(deck, f, check, ids); });
    std::vector<Finding> out;
    for (auto& found : per_file)
        for (Finding& f : found) out.push_back(std::move(f));
    return out;
}

}  // namespace morvik
