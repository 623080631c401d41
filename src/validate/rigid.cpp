// rigid_context: keywords that act on a rigid body must name a part whose
// material is rigid; naming a deformable part is an input error the solver
// reports late or not at all.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "keywords/library.hpp"
#include "model/block_names.hpp"
#include "model/fields.hpp"
#include "model/names.hpp"
#include "model/references.hpp"
#include "model/resolved.hpp"
#include "validate/checks.hpp"
#include "validate/references.hpp"

namespace morvik {

namespace {

// Rigid materials: *MAT_RIGID and *MAT_RIGID_DISCRETE (a rigid body made of
// discrete elements), by name or number.
bool rigid_material(std::string_view base) {
    for (std::string_view name : {"MAT_RIGID", "MAT_020", "MAT_20", "MAT_RIGID_DISCRETE", "MAT_220"})
        if (base == name) return true;
    return false;
}

struct RigidRow {
    std::string_view keyword;  // canonical base, compared exactly
    std::vector<std::string_view> fields;
};

const RigidRow kRigidTargets[] = {
    {"LOAD_RIGID_BODY", {"PID"}},
    {"CONSTRAINED_RIGID_BODIES", {"PIDL", "PIDC"}},
    {"CONSTRAINED_EXTRA_NODES_NODE", {"PID"}},
    {"CONSTRAINED_EXTRA_NODES_SET", {"PID"}},
    {"CONSTRAINED_RIGID_BODY_STOPPERS", {"PID"}},
    {"BOUNDARY_PRESCRIBED_MOTION_RIGID", {"PID"}},
};

// One part-id value of a rigid-body keyword: where it is and what it says.
struct PartValue {
    std::uint64_t record = 0;
    std::size_t field = 0;     // position in the row's field list
    std::uint64_t offset = 0;  // of its line, in the file
    std::int64_t value = 0;
};

}  // namespace

// For every record of every block of a rigid-body keyword, and each of its
// part-id fields in the table's order: the part (global id, sign-keeping
// with the file's part offset), the part's material (with the material
// offset of the file that holds the part), and unless that material is
// rigid (rigid_material) a finding at the line of the part id.
// Parts or materials that cannot be found are skipped: other checks report
// them.
std::vector<Finding> check_rigid_context(const DeckModel& deck, const RuleCheck& check) {
    std::vector<Finding> out;
    for (std::size_t file = 0; file < deck.file_count(); ++file) {
        const KeywordText& text = deck.file(file);
        const std::string_view bytes = text.bytes();
        BlockNames names(text);
        for (std::size_t b = 0; b < text.blocks.size(); ++b) {
            const BlockSpan& span = text.blocks[b];
            const std::string& base = names.of(b).base;
            const RigidRow* row = nullptr;
            for (const RigidRow& r : kRigidTargets)
                if (base == r.keyword) row = &r;
            if (!row) continue;

            std::vector<PartValue> values;
            if (!deck.schemas.empty() && deck.schemas.find(base) != deck.schemas.end()) {
                // A registered schema reads the block as fixed groups: its
                // first record, as every field read through it does.
                for (std::size_t k = 0; k < row->fields.size(); ++k) {
                    std::optional<FieldLocation> at = find_field(deck, file, b, row->fields[k]);
                    if (!at || !at->has_text) continue;
                    std::optional<std::int64_t> v = resolved_int(deck, file, b, bytes.substr(at->text_start, at->text_end - at->text_start));
                    if (v && *v != 0) values.push_back(PartValue{0, k, at->line_start, *v});
                }
            } else if (const BuiltinBlock* builtin = names.builtin(b)) {
                const CardStructure& s = structure_of(builtin->entry);
                const std::uint64_t body_start = span.body_start;
                for (std::size_t k = 0; k < row->fields.size(); ++k) {
                    for_each_field_site(s, builtin->block, row->fields[k],
                                        [&](std::size_t record, std::size_t, const FieldSite& site) {
                                            if (!site.has_field) return;
                                            std::optional<std::int64_t> v = resolved_int(deck, file, b, builtin->block.body.substr(
                                                site.field_start, site.field_end - site.field_start));
                                            if (v && *v != 0)
                                                values.push_back(PartValue{record, k, body_start + site.line_start, *v});
                                        });
                }
                std::stable_sort(values.begin(), values.end(), [](const PartValue& a, const PartValue& x) {
                    return std::tie(a.record, a.field) < std::tie(x.record, x.field);
                });
            }

            const TransformOffsets* offsets = deck.offsets_of(file);
            for (const PartValue& pv : values) {
                const std::int64_t p = global_reference_id(pv.value, EntityKind::Part, offsets);
                std::optional<EntityRef> part = lookup_entity(deck, EntityKind::Part, p);
                if (!part) continue;
                // The part's material as Entity.material() follows it, with
                // the material offset of the file that holds the part.
                std::optional<EntityRef> material = follow_first(deck, *part, EntityKind::Material);
                if (!material) continue;
                const KeywordText& mat_text = deck.file(material->file);
                const std::string mat_base = canonical_name(
                    block_name_bytes(mat_text.bytes(), mat_text.blocks[static_cast<std::size_t>(material->block)]));
                if (rigid_material(mat_base)) continue;
                Finding f;
                f.rule = check.name();
                f.keyword = base;
                f.file = text.path;
                f.line = deck.line_at(file, pv.offset);
                f.message = base + "." + std::string(row->fields[pv.field]) + " references part " + std::to_string(p) +
                            ", whose material *" + mat_base + " is not *MAT_RIGID";
                f.severity = check.default_severity();
                out.push_back(std::move(f));
            }
        }
    }
    return out;
}

}  // namespace morvik
