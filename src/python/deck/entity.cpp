// Entity: one definition of a deck (a record of a defining block), with its
// fields and the references it holds.
#include "keywords/entity_kinds.hpp"
#include "python/deck/deck.hpp"
#include "python/registry.hpp"

namespace morvik::py {
namespace {

// Models one definition of a deck as a Python Entity handle, which holds a strong reference to its
// Deck object and the EntityRef locating its record (kind, id, file, block, record, row). Getters
// and read methods go through with_entity, which takes the deck's shared borrow and hands out a
// result only when the entity's file is still intact. The reference-following methods also build
// the definition index and require it to be undamaged. set_field takes an exclusive borrow of the
// deck instead, because it rewrites file bytes. make_entity and entity_or_none are how the other
// deck code creates handles.
struct EntityState {
    Ref deck;
    EntityRef entity;
    static PyTypeObject* py_type();
};
using State = EntityState;

// The one doc sentence is shared by the four reference-following methods, each splicing in its own
// target.
#define FOLLOW_DOC(what)                                                                                        \
    "Follow this entity's first field that references " what ", or `None` if there is no such field or it " \
    "doesn't resolve."

const Params field_params{
    "Entity.field", {{"name", "str"}}, "int | float | str | None",
    "Read a field by name (case-insensitive) \u2192 int / float / str. The entity's own record is read through "
    "the built-in library; `None` when the field is blank, cannot be read as its type, or sits on a card the "
    "record lacks. A name that is none of the keyword's fields raises `KeyError` listing them (repeated names as "
    "`NAME@LABEL`)."};
const Params set_field_params{
    "Entity.set_field", {{"name", "str"}, {"value", "str | int | float"}}, "str | None",
    "Overwrite a named field in place, preserving every other byte of the deck. Returns `\"in_place\"`, or "
    "`\"reflowed\"` if the value overflowed its fixed column (that one card re-emitted in free format), or "
    "`None` if the field isn't found. Realise the change with the owning file's `write` / `to_bytes` "
    "(`deck.file(...)` / `deck.files()`).\n\n"
    "The field is the one `field` reads: this entity's own record of its block (the third part of a *PART "
    "block of three). Writing over a field that holds `&name` replaces the reference with the value. Refused "
    "with `ValueError` as `Keyword.set_field` refuses."};
const Params reference_params{"Entity.reference", {{"name", "str"}}, "Entity | None",
                              "Follow the reference in field `name` to the entity it points at."};
const Params material_params{"Entity.material", {}, "Entity | None", FOLLOW_DOC("a *MAT to that material")};
const Params section_params{"Entity.section", {}, "Entity | None", FOLLOW_DOC("a *SECTION to that section")};
const Params eos_params{"Entity.eos", {}, "Entity | None", FOLLOW_DOC("an *EOS to that equation of state")};
const Params hourglass_params{"Entity.hourglass", {}, "Entity | None",
                              FOLLOW_DOC("a *HOURGLASS to that hourglass definition")};

// Runs run(deck, entity) under the deck's borrow; what it makes is handed
// out only if the entity's file is intact (and, for what comes from the
// definition index, `uses_index`, if the index was built from intact files).
template <class Run>
PyObject* with_entity(PyObject* self, Run&& run, bool uses_index = false) {
    // When the index is used, it is built before run and its damage is checked inside the file
    // check. An index error therefore wins over the entity's own file error, and both are raised
    // only after run has made its result.
    State& s = *state_of<State>(self);
    return with_deck(s.deck.get(), Borrow::Shared, [&](DeckModel& deck) {
        return checked(deck, s.entity.file, [&]() -> PyObject* {
            if (!uses_index) return run(deck, s.entity);
            ensure_definitions(deck);
            return checked_index(deck.definitions().damage, [&] { return run(deck, s.entity); });
        });
    });
}

// The id is stored in the handle, so reading it needs neither the deck's borrow nor an intactness
// check.
PyObject* id(PyObject* self, void*) {
    return guarded([&] { return to_py(state_of<State>(self)->entity.id); });
}

PyObject* kind(PyObject* self, void*) {
    return guarded([&] { return to_py(entity_kind_name(state_of<State>(self)->entity.kind)); });
}

// The block index is converted to size_t to index the file's block list. The name is read from the
// file's bytes, so callers run this inside with_entity, where the file check follows.
std::string keyword_of(const DeckModel& d, const EntityRef& e) {
    const KeywordText& text = d.file(e.file);
    return block_name(text.bytes(), text.blocks[static_cast<std::size_t>(e.block)]);
}

PyObject* keyword(PyObject* self, void*) {
    return guarded([&] { return with_entity(self, [](DeckModel& d, const EntityRef& e) { return to_py(keyword_of(d, e)); }); });
}

PyObject* file(PyObject* self, void*) {
    return guarded([&] {
        return with_entity(self, [](DeckModel& d, const EntityRef& e) { return path_to_py(d.file(e.file).path); });
    });
}

PyObject* line(PyObject* self, void*) {
    return guarded([&] {
        return with_entity(self, [](DeckModel& d, const EntityRef& e) {
            // This reads the line of the defining block's keyword line; per the getter doc it is
            // 1-based.
            return to_py(d.block_line(e.file, static_cast<std::size_t>(e.block)));
        });
    });
}

PyObject* offsets(PyObject* self, void*) {
    return guarded([&] {
        return with_entity(self, [](DeckModel& d, const EntityRef& e) -> PyObject* {
            // A null offset pointer gives None. Otherwise the dict always has all eight keys in
            // this fixed order, and if an insert fails, the Ref frees the half-filled dict as
            // nullptr is returned with the exception set.
            const TransformOffsets* o = d.offsets_of(e.file);
            if (!o) return none();
            Ref dict = Ref::steal(PyDict_New());
            if (!dict) return nullptr;
            const std::pair<const char*, std::int64_t> items[] = {
                {"idnoff", o->idnoff}, {"ideoff", o->ideoff}, {"idpoff", o->idpoff}, {"idmoff", o->idmoff},
                {"idsoff", o->idsoff}, {"idfoff", o->idfoff}, {"iddoff", o->iddoff}, {"idroff", o->idroff},
            };
            for (const auto& [key, value] : items)
                if (!dict_set(dict.get(), key, to_py(value))) return nullptr;
            return dict.release();
        });
    });
}

PyObject* field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string name;
    return call_method<State>(
        self, Borrow::Shared, field_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, name); },
        [&](State&) {
            return with_entity(self, [&](DeckModel& d, const EntityRef& e) -> PyObject* {
                // The name is checked only after a read yields nothing. A known field that is
                // blank therefore returns None, while a name that is none of the keyword's fields
                // raises the KeyError from check_field_name.
                std::optional<FieldValue> v = read_entity_field(d, e, name);
                if (v) return field_value_to_py(*v);
                const auto block = static_cast<std::size_t>(e.block);
                if (Result<void> known = check_field_name(d, e.file, block, name, true); !known) return raise(known.error());
                return none();
            });
        });
}

PyObject* set_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string name;
    FieldText value;
    return call_method<State>(
        self, Borrow::Shared, set_field_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, name) && a.get(1, value); },
        [&](State& s) {
            // The exclusive borrow on the deck keeps any shared reader out while the file's bytes
            // change. Passing the entity's record and row points the write at this entity's own
            // record of the block, not the first record.
            return with_deck(s.deck.get(), Borrow::Exclusive, [&](DeckModel& d) -> PyObject* {
                const EntityRef& e = s.entity;
                return field_write_to_py(set_named_field(d, e.file, static_cast<std::size_t>(e.block), name, value.text,
                                                         e.record, true, e.row));
            });
        });
}

PyObject* reference(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string name;
    return call_method<State>(
        self, Borrow::Shared, reference_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, name); },
        [&](State& s) {
            return with_entity(
                self,
                [&](DeckModel& d, const EntityRef& e) -> PyObject* {
                    // The new handle is given this handle's deck object, so the followed entity
                    // keeps the same deck alive. The index flag is set because the target is
                    // resolved through the definitions.
                    return entity_or_none(s.deck.get(), follow_reference(d, e, name));
                },
                true);
        });
}

PyObject* follow(const Params& params, EntityKind target, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames) {
    return call_method_noparams<State>(self, Borrow::Shared, params, args, nargs, kwnames, [&](State& s) {
        return with_entity(
            self,
            [&](DeckModel& d, const EntityRef& e) -> PyObject* {
                // The four methods below differ only in their Params and in the kind of entity
                // they follow to.
                return entity_or_none(s.deck.get(), follow_first(d, e, target));
            },
            true);
    });
}

PyObject* material(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return follow(material_params, EntityKind::Material, self, args, nargs, kwnames);
}
PyObject* section(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return follow(section_params, EntityKind::Section, self, args, nargs, kwnames);
}
PyObject* eos(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return follow(eos_params, EntityKind::Eos, self, args, nargs, kwnames);
}
PyObject* hourglass(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return follow(hourglass_params, EntityKind::Hourglass, self, args, nargs, kwnames);
}

PyObject* repr(PyObject* self) {
    return guarded([&] {
        return with_entity(self, [](DeckModel& d, const EntityRef& e) {
            // With kind Part, id 12 and a *PART block this gives "Entity(Part 12 [PART])".
            return to_py("Entity(" + std::string(entity_kind_name(e.kind)) + " " + std::to_string(e.id) + " [" +
                         keyword_of(d, e) + "])");
        });
    });
}

// Unlike the Deck's table, this one is complete here and so ends in its own all-null sentinel.
PyMethodDef methods[] = {
    field_params.method_def(MORVIK_FASTCALL(field)),
    set_field_params.method_def(MORVIK_FASTCALL(set_field)),
    reference_params.method_def(MORVIK_FASTCALL(reference)),
    material_params.method_def(MORVIK_FASTCALL(material)),
    section_params.method_def(MORVIK_FASTCALL(section)),
    eos_params.method_def(MORVIK_FASTCALL(eos)),
    hourglass_params.method_def(MORVIK_FASTCALL(hourglass)),
    {nullptr, nullptr, 0, nullptr},
};

// Every attribute uses readonly_setter, so assigning to one from Python is refused. Fields change
// only through set_field.
PyGetSetDef getsets[] = {
    {"id", id, readonly_setter, "The entity's global id, as it was asked for.", nullptr},
    {"kind", kind, readonly_setter, "The entity's kind, e.g. \"Part\".", nullptr},
    {"keyword", keyword, readonly_setter, "The defining block's keyword name, without `*`.", nullptr},
    {"file", file, readonly_setter, "The path of the defining file (as `File.path`).", nullptr},
    {"line", line, readonly_setter, "The 1-based line of the defining block's keyword line.", nullptr},
    {"offsets", offsets, readonly_setter,
     "The defining file's `*INCLUDE_TRANSFORM` offsets (`idnoff`, `ideoff`, `idpoff`, `idmoff`, `idsoff`, "
     "`idfoff`, `iddoff`, `idroff`), or `None` when they are all 0.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No constructor is given here. Handles come from make_entity, which always ties them to an
// existing Deck object.
ClassSpec class_spec{"Entity",
                     "A handle to one entity: typed field access, source location, and reference-following. Keeps "
                     "its [`PyDeck`] alive.",
                     methods, getsets, repr};
PyTypeObject* type_cache = nullptr;

}  // namespace

PyTypeObject* EntityState::py_type() { return class_type(class_spec, type_cache); }
PyTypeObject* entity_type() { return EntityState::py_type(); }

PyObject* make_entity(PyObject* deck, const EntityRef& entity) {
    auto state = std::make_unique<State>();
    // Ref::borrow takes a new strong reference to the deck. That is what keeps the deck object
    // alive for as long as this handle exists.
    state->deck = Ref::borrow(deck);
    state->entity = entity;
    return wrap(std::move(state));
}

PyObject* entity_or_none(PyObject* deck, const std::optional<EntityRef>& entity) {
    return entity ? make_entity(deck, *entity) : none();
}

}  // namespace morvik::py
