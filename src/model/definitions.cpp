#include "model/definitions.hpp"

#include <algorithm>
#include <string>
#include <type_traits>

#include "model/names.hpp"
#include "parser/ascii.hpp"
#include "parser/cards.hpp"
#include "parser/fields.hpp"
#include "parser/line_scan.hpp"
#include "platform/hashing.hpp"
#include "platform/utf8.hpp"
#include "schema/card_reader.hpp"
#include "schema/structure_read.hpp"
#include "schema/structure_walk.hpp"

namespace morvik {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Row {
    std::string_view text;
    bool prefix;
    EntityKind kind;
};

// Tried in order; the first match decides.
constexpr Row kRows[] = {
    {"NODE", false, EntityKind::Node},
    {"PART", false, EntityKind::Part},
    {"MAT_THERMAL", true, EntityKind::ThermalMaterial},
    {"MAT_", true, EntityKind::Material},
    {"SECTION_", true, EntityKind::Section},
    {"EOS_", true, EntityKind::Eos},
    {"HOURGLASS", false, EntityKind::Hourglass},
    {"DEFINE_CURVE", true, EntityKind::Curve},
    {"DEFINE_TABLE", true, EntityKind::Curve},
    {"DEFINE_FUNCTION", true, EntityKind::Curve},
    {"DEFINE_COORDINATE", true, EntityKind::Coord},
    {"DEFINE_VECTOR", true, EntityKind::Vector},
    {"DEFINE_BOX", true, EntityKind::Box},
    {"DEFINE_TRANSFORM", true, EntityKind::Transform},
    {"SET_NODE", true, EntityKind::NodeSet},
    {"SET_PART", true, EntityKind::PartSet},
    {"SET_SEGMENT", true, EntityKind::SegmentSet},
    {"SET_SHELL", true, EntityKind::ShellSet},
    {"SET_SOLID", true, EntityKind::SolidSet},
    {"SET_BEAM", true, EntityKind::BeamSet},
    {"SET_DISCRETE", true, EntityKind::DiscreteSet},
    {"SENSOR_DEFINE", true, EntityKind::Sensor},
    {"COMPONENT_GEBOD_MALE", false, EntityKind::Define},
    {"COMPONENT_GEBOD_FEMALE", false, EntityKind::Define},
    {"COMPONENT_GEBOD_CHILD", false, EntityKind::Define},
    {"COMPONENT_HYBRIDIII", false, EntityKind::Define},
};

// The ELEMENT_ entries whose first field is not an element id. Every other
// ELEMENT_ entry opens each record with the element's id (for *ELEMENT_SPH
// and *ELEMENT_DISCRETE_SPHERE the element takes its node's id).
constexpr std::string_view kElementsDefiningNothing[] = {
    // Mass spread over a part or a part set: PID / PSID name it.
    "ELEMENT_MASS_PART",
    "ELEMENT_MASS_PART_SET",
    // Seatbelt devices, each numbered on its own (retractor, slipring,
    // pretensioner, sensor, accelerometer ids), pulleys and beam sources.
    "ELEMENT_SEATBELT_ACCELEROMETER",
    "ELEMENT_SEATBELT_PRETENSIONER",
    "ELEMENT_SEATBELT_RETRACTOR",
    "ELEMENT_SEATBELT_SENSOR",
    "ELEMENT_SEATBELT_SLIPRING",
    "ELEMENT_BEAM_PULLEY",
    "ELEMENT_BEAM_SOURCE",
    // Patches (NURBS, Bezier extraction): patch ids, not element ids.
    "ELEMENT_NURBS_PATCH_2D_TRIMMED",
    "ELEMENT_SHELL_NURBS_PATCH",
    "ELEMENT_SHELL_NURBS_PATCH_TRIMMED",
    "ELEMENT_SHELL_NURBS_PATCH_V3",
    "ELEMENT_SOLID_NURBS_PATCH",
    "ELEMENT_SHELL_BEXT_PATCH",
    // Superelements read from matrix files: superelement ids.
    "ELEMENT_DIRECT_MATRIX_INPUT",
    "ELEMENT_DIRECT_MATRIX_INPUT_BINARY",
    // Interpolation elements name the shell or solid defined elsewhere
    // (EIDS) that they make an interpolation element of.
    "ELEMENT_INTERPOLATION_SHELL",
    "ELEMENT_INTERPOLATION_SOLID",
    // Operations on parts and node sets: blanking, lancing and trimming
    // parts, shell source and sink node sets.
    "ELEMENT_BLANKING",
    "ELEMENT_LANCING",
    "ELEMENT_TRIM",
    "ELEMENT_SHELL_SOURCE_SINK",
};

// The word of an element keyword after ELEMENT_ that names its class
// (ELEMENT_MASS_NODE_SET: MASS); *ELEMENT_DISCRETE_SPHERE, whose elements
// take their node's id, is a class of its own beside *ELEMENT_DISCRETE.
std::string_view element_word(std::string_view base) {
    std::string_view rest = base.substr(std::string_view("ELEMENT_").size());
    if (starts_with(rest, "DISCRETE_SPHERE")) return rest.substr(0, std::string_view("DISCRETE_SPHERE").size());
    return rest.substr(0, rest.find('_'));
}

bool defines_nothing(std::string_view entry) {
    return std::find(std::begin(kElementsDefiningNothing), std::end(kElementsDefiningNothing), entry) !=
           std::end(kElementsDefiningNothing);
}

// Keywords that change, combine or describe definitions made elsewhere.
bool modifies_others(std::string_view base, std::string_view entry) {
    if (starts_with(base, "MAT_ADD") || starts_with(base, "MAT_CHANGE")) return true;
    if (base.find("_ADD_") != std::string_view::npos && !(starts_with(base, "SET_") && ends_with(base, "_ADD_ADVANCED")))
        return true;
    // The reinforcement card of the Winfrith concrete names the elements or
    // part it reinforces; MAT_NONLOCAL names the material it regularises.
    for (std::string_view name : {base, entry})
        if (name == "MAT_NONLOCAL" || name == "MAT_084" || name == "MAT_WINFRITH_CONCRETE_REINFORCEMENT") return true;
    // Feedback adjusts an existing load curve; trim curves live apart from
    // load curves.
    return base == "DEFINE_CURVE_FEEDBACK" || starts_with(base, "DEFINE_CURVE_TRIM");
}

// *MAT_T01 ... the numbered thermal materials.
bool numbered_thermal(std::string_view base) {
    return base.size() == 7 && starts_with(base, "MAT_T") && is_digit(base[5]) && is_digit(base[6]);
}

// The PART_... keywords that carry a part's heading and its PID card.
bool carries_part_card(KeywordEntry e) {
    return e.card_count() > 1 && e.field_count(0) == 1 && e.field(0, 0).kind == FieldKind::Str &&
           e.field_count(1) > 0 && ascii_iequals(e.field(1, 0).name, "PID");
}

std::optional<DefiningRule> table_rule(std::string_view base, KeywordEntry entry) {
    if (base == "ICFD_PART" || base == "ICFD_PART_VOL") return DefiningRule{EntityKind::IcfdPart, 0};
    if (base == "ICFD_SECTION") return DefiningRule{EntityKind::IcfdSection, 0};
    if (base == "ICFD_MAT") return DefiningRule{EntityKind::IcfdMaterial, 0};
    if (starts_with(base, "ELEMENT_")) return DefiningRule{element_class_of(base), 0};
    if (numbered_thermal(base)) return DefiningRule{EntityKind::ThermalMaterial, 0};
    if (starts_with(base, "PART_")) {
        if (carries_part_card(entry)) return DefiningRule{EntityKind::Part, 1};
        return std::nullopt;
    }
    for (const Row& row : kRows) {
        if (row.prefix ? starts_with(base, row.text) : base == row.text)
            return DefiningRule{row.kind, row.kind == EntityKind::Part ? 1u : 0u};
    }
    return std::nullopt;
}

// fn(record, row, id) or, when it takes one more, fn(record, row, id, line):
// `line` is the offset in the walked body of the line holding the id.
template <class Fn>
inline void emit_id(Fn& fn, std::size_t record, std::size_t row, std::int64_t id, std::uint64_t line) {
    if constexpr (std::is_invocable_v<Fn&, std::size_t, std::size_t, std::int64_t, std::uint64_t>) {
        fn(record, row, id, line);
    } else {
        fn(record, row, id);
    }
}

// Calls fn(record, row, id) for every record of a block that holds an id on
// the rule's id card, in record order, and for every repetition (row) of a
// set that holds the id card. Without `records` the record numbers passed
// are meaningless (ids alone are wanted: nodes and elements). A block read
// card by card is read in the text `resolved(block)` gives, when it gives
// one: its cards placed by the values its references name.
template <class Read, class Resolved, class Fn>
void for_each_id(const CardStructure& s, const StructuredBlock& block, std::uint32_t id_card, bool records, Read&& read,
                 Resolved&& resolved, Fn&& fn) {
    const auto format = static_cast<std::size_t>(block.format);
    auto line_at = [&](std::string_view line) { return static_cast<std::uint64_t>(line.data() - block.body.data()); };
    if (s.fixed_group && !block.form.title_line) {
        // Every record is the same few lines (nodes, elements, ...): the id
        // sits on one line of each group, cut straight from it.
        std::size_t at = s.top_count;
        for (std::uint32_t k = 0; k < s.top_count; ++k)
            if (s.items[k].card == id_card) at = k;
        if (at == s.top_count) return;
        std::size_t group = s.top_count;
        const columnar::FieldPlan* plan = &s.cards[id_card].plans[format][0];
        if (s.solid_head != 0) {
            bool two_line = false;
            for_each_data_line(block.body, [&](std::string_view line) {
                two_line = solid_ids_only(s, line, block.format);
                return false;
            });
            if (two_line) {
                // The element's first card takes two lines: ids, then nodes.
                group = s.top_count + 1;
                if (at == 0) {
                    plan = &s.cards[s.solid_head].plans[format][0];
                } else {
                    at += 1;
                }
            }
        }
        const std::uint64_t start = plan->start, width = plan->width;
        auto cut = [&](std::string_view line, bool free) -> std::optional<std::string_view> {
            if (free) return columnar::slot_bytes(line, *plan);
            if (start >= line.size()) return std::nullopt;
            return line.substr(static_cast<std::size_t>(start),
                               static_cast<std::size_t>(std::min<std::uint64_t>(width, line.size() - start)));
        };
        if (group == 1 && !records) {
            // One line per record and only the ids wanted: every line is
            // read as it stands. Blank lines and comments hold no id (a '$'
            // in the id's columns makes them unreadable), so they need no
            // telling apart, and one pass finds the lines and their commas.
            //
            // Fast path: a fixed-format line holding the whole slot, whose
            // text is an integer (in 8 columns, right-aligned: the reader's
            // one-word case), is what `read` would make of it: no float, no
            // '&' to look for. Anything else takes `read`.
            bool encrypted = false;  // inside an encrypted section: ciphertext, no ids
            scan_lines(block.body, [&](std::string_view line, bool free) {
                if (!line.empty() && line[0] == '-') [[unlikely]] {
                    const char* e = line.data() + line.size();
                    if (detail::starts_with(line.data(), e, detail::kPgpBegin)) encrypted = true;
                    if (detail::starts_with(line.data(), e, detail::kPgpEnd)) {
                        encrypted = false;
                        return;
                    }
                }
                if (encrypted) [[unlikely]] return;
                if (!free && line.size() >= start + width) {
                    std::int64_t id = 0;
                    if (parse_int_field_into(line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(width)), id)) {
                        if (id != 0) emit_id(fn, 0, 0, id, line_at(line));
                        return;
                    }
                }
                if (std::optional<std::string_view> bytes = cut(line, free))
                    if (std::optional<std::int64_t> id = read(*bytes)) emit_id(fn, 0, 0, *id, line_at(line));
            });
            return;
        }
        // A body without a comma has no free-format line: the id's columns
        // are cut without looking at the rest of each line.
        const bool any_free = block.body.find(',') != std::string_view::npos;
        std::size_t in_group = 0, record = 0;
        for_each_data_line(block.body, [&](std::string_view line) {
            if (in_group == at) {
                const bool free = any_free && line.find(',') != std::string_view::npos;
                if (std::optional<std::string_view> bytes = cut(line, free))
                    if (std::optional<std::int64_t> id = read(*bytes)) emit_id(fn, record, 0, *id, line_at(line));
            }
            if (++in_group == group) {
                in_group = 0;
                ++record;
            }
        });
        return;
    }
    // The id field's key: another card may carry a field of the same name.
    const StructField& id_field = s.cards[id_card].fields[0];
    const std::string& name = id_field.key.empty() ? id_field.name : id_field.key;
    const std::uint32_t solid_card = id_card == 0 ? s.solid_head : 0;
    // An id card inside a repeated set defines once per repetition; the
    // rows of tables and series (a set's members, a curve's points) are no
    // definitions.
    const bool in_set = s.cards[id_card].kind == ItemKind::Card && s.cards[id_card].group != 0;
    // Fixed groups above place their lines whatever the values; here a
    // condition or a count over a field written &name can move every card
    // after it.
    const std::optional<std::string> text = resolved(block);
    std::optional<StructuredBlock> rewritten;  // the form is copied only then
    if (text) rewritten.emplace(StructuredBlock{*text, block.format, block.form});
    const StructuredBlock& walked = rewritten ? *rewritten : block;
    for_each_field_site(s, walked, name, [&](std::size_t record, std::size_t row, const FieldSite& site) {
        if ((row != 0 && !in_set) || !site.has_field || site.field != 0) return;
        if (site.card != id_card && (solid_card == 0 || site.card != solid_card)) return;
        const std::string_view bytes = walked.body.substr(site.field_start, site.field_end - site.field_start);
        if (std::optional<std::int64_t> id = read(bytes)) emit_id(fn, record, row, *id, site.line_start);
    });
}

}  // namespace

std::optional<DefiningRule> defining_rule(std::string_view base, KeywordEntry entry) {
    const std::string entry_name = ascii_upper_copy(entry.name());
    if (modifies_others(base, entry_name) || defines_nothing(entry_name)) return std::nullopt;
    std::optional<DefiningRule> rule = table_rule(base, entry);
    if (!rule) return std::nullopt;
    if (rule->id_card >= entry.card_count() || entry.field_count(rule->id_card) == 0) return std::nullopt;
    return rule;
}

bool defines_elements(std::string_view base, KeywordEntry entry) {
    std::optional<DefiningRule> rule = defining_rule(base, entry);
    return rule && is_element_kind(rule->kind);
}

EntityKind element_class_of(std::string_view base) {
    const std::string_view word = element_word(base);
    if (word == "SOLID") return EntityKind::SolidElement;
    if (word == "SHELL") return EntityKind::ShellElement;
    if (word == "TSHELL") return EntityKind::ThickShellElement;
    if (word == "BEAM") return EntityKind::BeamElement;
    if (word == "DISCRETE") return EntityKind::DiscreteElement;
    if (word == "SPH") return EntityKind::SphElement;
    return EntityKind::OtherElement;
}

std::string_view element_family(std::string_view base) { return element_word(base); }

std::optional<NameDefinition> name_definition(std::string_view name) {
    std::optional<ResolvedKeyword> resolved = resolve_name(name);
    if (!resolved) return std::nullopt;
    std::optional<DefiningRule> rule = defining_rule(canonical_name(name), resolved->entry);
    if (!rule) return std::nullopt;
    return NameDefinition{resolved->entry, std::move(resolved->form), *rule};
}

std::optional<std::int64_t> read_defined_id(std::string_view field_bytes) {
    // The untrimmed slot first: an 8-column right-aligned id (a mesh's
    // every line) takes the reader's one-word path.
    std::int64_t id = 0;
    if (!parse_int_field_into(field_bytes, id)) {
        std::optional<double> x = parse_float_field(field_bytes);
        if (!x) return std::nullopt;
        id = float_to_int(*x);
    }
    if (id == 0) return std::nullopt;
    return id;
}

bool in_scope(DefinitionScope scope, EntityKind kind) {
    switch (scope) {
        case DefinitionScope::Library: return kind != EntityKind::Node && !is_element_kind(kind);
        case DefinitionScope::Mesh: return kind == EntityKind::Node || is_element_kind(kind);
        case DefinitionScope::All: return true;
        case DefinitionScope::Nodes: return kind == EntityKind::Node;
        case DefinitionScope::Elements: return is_element_kind(kind);
    }
    return false;
}

std::vector<std::uint64_t> mesh_id_lines(const KeywordText& text, std::size_t block,
                                         std::span<const std::uint64_t> ordinals) {
    std::vector<std::uint64_t> out(ordinals.size(), UINT64_MAX);
    const std::string_view bytes = text.bytes();
    const BlockSpan& span = text.blocks[block];
    std::optional<NameDefinition> def = name_definition(block_name_bytes(bytes, span));
    if (!def || !def->rule.mesh() || ordinals.empty()) return out;
    const CardStructure& s = structure_of(def->entry);
    const StructuredBlock sb{block_body(bytes, span), span.card_format, def->form};
    std::uint64_t k = 0;
    std::size_t i = 0;
    for_each_id(s, sb, def->rule.id_card, true, read_defined_id,
                [](const StructuredBlock&) { return std::optional<std::string>{}; },
                [&](std::size_t, std::size_t, std::int64_t, std::uint64_t line) {
                    while (i < ordinals.size() && ordinals[i] == k) out[i++] = span.body_start + line;
                    ++k;
                });
    return out;
}

LocalDefinitions local_definitions(const KeywordText& text, DefinitionScope scope, const IdResolver* resolve) {
    LocalDefinitions out;
    const std::string_view bytes = text.bytes();
    // A file repeats few keyword names many times: each is resolved once.
    HashMap<std::string_view, std::optional<NameDefinition>> names;
    std::pair<const std::string_view, std::optional<NameDefinition>>* last = nullptr;
    for (std::size_t b = 0; b < text.blocks.size(); ++b) {
        const BlockSpan& span = text.blocks[b];
        const std::string_view name = block_name_bytes(bytes, span);
        // Blocks of one name come in runs: the last name first.
        if (!last || last->first != name) {
            auto it = names.find(name);
            if (it == names.end()) it = names.emplace(name, name_definition(name)).first;
            last = &*it;
        }
        if (!last->second) continue;
        const NameDefinition& def = *last->second;
        if (!in_scope(scope, def.rule.kind)) continue;
        const CardStructure& s = structure_of(def.entry);
        const StructuredBlock block{block_body(bytes, span), span.card_format, def.form};
        IdRuns& ids = out.ids[static_cast<std::size_t>(def.rule.kind)];
        // An id written &name is the deck's business: resolved when the deck
        // asks, else noted so that it can ask.
        auto read = [&](std::string_view field) -> std::optional<std::int64_t> {
            std::optional<std::int64_t> id = read_defined_id(field);
            if (id || field.find('&') == std::string_view::npos) return id;
            if (!resolve) {
                out.references = true;
                return id;
            }
            std::optional<std::string> value = resolve->field(b, field);
            return value ? read_defined_id(*value) : id;
        };
        auto resolved = [&](const StructuredBlock& written) -> std::optional<std::string> {
            if (written.body.find('&') == std::string_view::npos) return std::nullopt;
            if (!resolve) {
                out.references = true;
                return std::nullopt;
            }
            return resolve->body(b, s, written);
        };
        if (def.rule.mesh()) {
            const std::size_t before = ids.size();
            for_each_id(s, block, def.rule.id_card, false, read, resolved,
                        [&](std::size_t, std::size_t, std::int64_t id) { ids.push_back(id); });
            if (ids.size() != before) {
                MeshBlock m{def.rule.kind, b, before, {}};
                if (def.rule.kind == EntityKind::OtherElement) m.family = element_family(canonical_name(name));
                out.mesh_blocks.push_back(std::move(m));
            }
        } else {
            for_each_id(s, block, def.rule.id_card, true, read, resolved,
                        [&](std::size_t record, std::size_t row, std::int64_t id) {
                            ids.push_back(id);
                            out.definitions.push_back(LocalDefinition{def.rule.kind, id, b, record, row});
                        });
        }
    }
    return out;
}

}  // namespace morvik
