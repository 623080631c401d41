// The Deck's definition look-ups: part, material, section and curve by global
// id, their plural forms, and definition_counts. The indices are built on
// first use with the interpreter lock released.
#include <algorithm>
#include <tuple>

#include "keywords/entity_kinds.hpp"
#include "python/deck/deck.hpp"

namespace morvik::py {
namespace {

using State = DeckState;

// Gives Deck its look-ups of parts, materials, sections and curves by global id, the matching full
// listings, and per-kind counts of defined ids. lookup and enumerate take the entity kind as a
// parameter, and the KIND_METHODS macro stamps out one pair of them per kind. Each method first
// has the index built with the interpreter lock released, reads it under the deck's shared borrow,
// and passes its result through checked_index. That way a result from an index built over damaged
// files raises that damage instead.
#define LOOKUP_DOC(what)                                                                                  \
    "The " what " with global id `id`, or `None`. Ids are global (post-`*INCLUDE_TRANSFORM`); the sign is " \
    "ignored, so `|id|` also matches."

const Params part_params{"Deck.part", {{"id", "int"}}, "Entity | None", LOOKUP_DOC("*PART")};
const Params material_params{"Deck.material", {{"id", "int"}}, "Entity | None",
                             LOOKUP_DOC("material (*MAT_\u2026; thermal materials are a kind of their own)")};
const Params section_params{"Deck.section", {{"id", "int"}}, "Entity | None", LOOKUP_DOC("*SECTION_\u2026")};
const Params curve_params{"Deck.curve", {{"id", "int"}}, "Entity | None",
                          LOOKUP_DOC("curve (*DEFINE_CURVE, *DEFINE_TABLE or *DEFINE_FUNCTION)")};
const Params parts_params{"Deck.parts", {}, "list[Entity]", "Every part the deck defines, in deck order."};
const Params materials_params{"Deck.materials", {}, "list[Entity]",
                              "Every material the deck defines, in deck order."};
const Params sections_params{"Deck.sections", {}, "list[Entity]", "Every section the deck defines, in deck order."};
const Params curves_params{"Deck.curves", {}, "list[Entity]",
                           "Every curve, table and function the deck defines, in deck order."};
const Params definition_counts_params{"Deck.definition_counts", {}, "list[tuple[str, int]]",
                                      "`(kind, count)` of defined ids, most-numerous first."};

// entity_or_none gives None when lookup_entity finds nothing. ensure_definitions must come before
// definitions(), so that any first build happens without the interpreter lock instead of inside
// the plain accessor.
PyObject* lookup(const Params& params, EntityKind kind, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames) {
    std::int64_t id = 0;
    return call_method<State>(
        self, Borrow::Shared, params, args, nargs, kwnames, [&](Args& a) { return a.get(0, id); },
        [&](State& s) -> PyObject* {
            ensure_definitions(*s.model);
            // The entity is made first and the index damage checked afterwards. If the index was
            // built from a damaged file, the made object is released and the stored error is
            // raised.
            return checked_index(s.model->definitions().damage,
                                 [&] { return entity_or_none(self, lookup_entity(*s.model, kind, id)); });
        });
}

PyObject* enumerate(const Params& params, EntityKind kind, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) {
    return call_method_noparams<State>(self, Borrow::Shared, params, args, nargs, kwnames, [&](State& s) -> PyObject* {
        ensure_definitions(*s.model);
        // by_kind is indexed by the kind's enum value. Each map goes from id to the place of the
        // defining record.
        const auto& map = s.model->definitions().by_kind[static_cast<std::size_t>(kind)];
        std::vector<EntityRef> found;
        found.reserve(map.size());
        for (const auto& [id, place] : map) found.push_back(EntityRef{kind, id, place.file, place.block, place.record, place.row});
        // The index is a hash map; handing its order out would make every run
        // list the definitions differently.
        std::sort(found.begin(), found.end(), [](const EntityRef& a, const EntityRef& b) {
            // The sort key runs from file to block to record to row, so an entity in file 0, block
            // 5 comes before one in file 1, block 0. The id is the last tie-breaker, for ids that
            // share one record and row.
            return std::tie(a.file, a.block, a.record, a.row, a.id) < std::tie(b.file, b.block, b.record, b.row, b.id);
        });
        return checked_index(s.model->definitions().damage, [&] {
            return list_of(found.size(), [&](std::size_t i) { return make_entity(self, found[i]); });
        });
    });
}

// Token pasting ties each function to its Params by name. KIND_METHODS(part, parts,
// EntityKind::Part) defines part using part_params and parts using parts_params, so each pair of
// Params must be named exactly after its method.
#define KIND_METHODS(single, plural, kind)                                                             \
    PyObject* single(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {      \
        return lookup(single##_params, kind, self, args, nargs, kwnames);                               \
    }                                                                                                   \
    PyObject* plural(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {      \
        return enumerate(plural##_params, kind, self, args, nargs, kwnames);                            \
    }

KIND_METHODS(part, parts, EntityKind::Part)
KIND_METHODS(material, materials, EntityKind::Material)
KIND_METHODS(section, sections, EntityKind::Section)
KIND_METHODS(curve, curves, EntityKind::Curve)

PyObject* definition_counts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<State>(
        self, Borrow::Shared, definition_counts_params, args, nargs, kwnames, [&](State& s) -> PyObject* {
            ensure_defined_ids(*s.model);
            const DefinedIdSets& ids = s.model->defined_ids();
            std::vector<std::pair<std::string, std::uint64_t>> counts;
            // The loop walks every kind in enum order and skips any kind the id sets hold nothing
            // for. The stable sort then orders by count, largest first, and keeps that enum order
            // among equal counts. For example, two kinds with 3 ids each stay in the order the
            // loop met them.
            for (int k = 0; k < kEntityKindCount; ++k) {
                const auto kind = static_cast<EntityKind>(k);
                if (ids.of(kind)) counts.emplace_back(std::string(entity_kind_name(kind)), ids.count(kind));
            }
            std::stable_sort(counts.begin(), counts.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
            return checked_index(ids.damage, [&] { return to_py(counts); });
        });
}

}  // namespace

// This table has no sentinel. deck.cpp appends these entries to the Deck method table and ends
// that table itself.
std::vector<PyMethodDef> deck_definition_methods() {
    return {
        part_params.method_def(MORVIK_FASTCALL(part)),
        material_params.method_def(MORVIK_FASTCALL(material)),
        section_params.method_def(MORVIK_FASTCALL(section)),
        curve_params.method_def(MORVIK_FASTCALL(curve)),
        parts_params.method_def(MORVIK_FASTCALL(parts)),
        materials_params.method_def(MORVIK_FASTCALL(materials)),
        sections_params.method_def(MORVIK_FASTCALL(sections)),
        curves_params.method_def(MORVIK_FASTCALL(curves)),
        definition_counts_params.method_def(MORVIK_FASTCALL(definition_counts)),
    };
}

}  // namespace morvik::py
