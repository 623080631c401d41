// The Deck class and its handles (File, Keyword, Entity). A handle holds a
// strong reference to its Deck object and indices into it, so the deck lives
// as long as any handle; every read through a handle takes the deck's shared
// borrow for its duration, as the deck's own methods do.
//
// Deck methods defined in other files (the definition look-ups, validation)
// declare their method entries here; deck.cpp lists them.
#pragma once

#include <memory>
#include <vector>

#include "model/deck.hpp"
#include "model/field_edit.hpp"
#include "model/fields.hpp"
#include "model/references.hpp"
#include "python/frame.hpp"

namespace morvik::py {

struct DeckState {
    std::shared_ptr<DeckModel> model;
    static PyTypeObject* py_type();
};

// The handle types and their constructors (new references). `deck` is the
// Deck object the handle keeps alive.
PyTypeObject* file_type();
PyTypeObject* keyword_type();
PyTypeObject* entity_type();
PyObject* make_file(PyObject* deck, std::size_t file);
PyObject* make_keyword(PyObject* deck, std::size_t file, std::size_t block);
PyObject* make_entity(PyObject* deck, const EntityRef& entity);
// A new Entity for `entity`, or None.
PyObject* entity_or_none(PyObject* deck, const std::optional<EntityRef>& entity);

// Runs run(DeckModel&) under a borrow of the Deck object `deck` (a handle's
// deck). The borrow error is raised when it cannot be taken.
template <class Run>
PyObject* with_deck(PyObject* deck, Borrow borrow, Run&& run) {
    BorrowGuard guard(reinterpret_cast<InstanceBase*>(deck), borrow);
    if (!guard.ok()) return nullptr;
    return run(*state_of<DeckState>(deck)->model);
}

// make()'s result, handed out only when the bytes it was read from are
// still the files' (every file of the deck, or one): else the OSError naming
// the file that shrank on disk while mapped.
template <class Make>
PyObject* checked(const DeckModel& deck, Make&& make) {
    Ref out = Ref::steal(make());
    if (!out) return nullptr;
    if (Result<void> r = deck.intact(); !r) return raise(r.error());
    return out.release();
}
template <class Make>
PyObject* checked(const DeckModel& deck, std::size_t file, Make&& make) {
    Ref out = Ref::steal(make());
    if (!out) return nullptr;
    if (Result<void> r = deck.intact(file); !r) return raise(r.error());
    return out.release();
}

// make()'s result, handed out only when the index it comes from was built
// from intact files (and, with a file, when that file is still intact).
template <class Make>
PyObject* checked_index(const std::optional<Error>& damage, Make&& make) {
    Ref out = Ref::steal(make());
    if (!out) return nullptr;
    if (damage) return raise(*damage);
    return out.release();
}

// A field value as Python: None, int, float or str.
PyObject* field_value_to_py(const FieldValue& value);

// The text a value of set_field is written as: a str as it is, an int (and
// whatever has __index__, bool included) in decimal, a float in the shorter
// of its plain and exponent forms (numbers::format_compact). Anything else
// raises TypeError "value must be str, int, or float".
struct FieldText {
    std::string text;
};
bool from_py(PyObject* obj, FieldText& out);

// "in_place", "reflowed" or None for the result of a field write, or the
// raised error.
PyObject* field_write_to_py(const Result<std::optional<FieldWriteKind>>& written);

// A file's path as text (bytes that are not UTF-8 replaced).
PyObject* path_to_py(const std::string& path);

// Builds the definition index (and what it needs) with the interpreter lock
// released when it is not built yet, so that other Python threads run on.
void ensure_definitions(const DeckModel& deck);
void ensure_defined_ids(const DeckModel& deck);

// A file's composed *INCLUDE_TRANSFORM offsets as a dict of the eight
// offsets by name, or None for a file whose ids are not shifted (null).
PyObject* offsets_to_py(const TransformOffsets* offsets);

// Deck methods defined beside the features they expose.
std::vector<PyMethodDef> deck_definition_methods();
std::vector<PyMethodDef> deck_parameter_methods();
std::vector<PyMethodDef> deck_table_file_methods();
std::vector<PyMethodDef> deck_python_methods();
extern PyMethodDef deck_validate_def;

}  // namespace morvik::py
