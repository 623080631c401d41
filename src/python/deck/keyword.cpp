// Keyword: one keyword block of a deck, by file and block index.
#include "python/deck/deck.hpp"
#include "python/registry.hpp"

namespace morvik::py {
namespace {

struct KeywordState {
    Ref deck;
    std::size_t file = 0;
    std::size_t block = 0;
    static PyTypeObject* py_type();
};
using State = KeywordState;

const Params field_params{
    "Keyword.field", {{"name", "str"}}, "int | float | str | None",
    "Read a field of this block by name (case-insensitive) \u2192 int / float / str, through the schema registered "
    "for the keyword, else the built-in library; the first record of the block. A blank field reads as \"\", a "
    "number that cannot be read as its text; `None` when the keyword has no schema or the block lacks the card "
    "holding the field. A name that is none of the keyword's fields raises `KeyError` listing them (repeated names "
    "as `NAME@LABEL`). Reads the file as on disk (pending edits are not seen)."};

const Params set_field_params{
    "Keyword.set_field", {{"name", "str"}, {"value", "str | int | float"}}, "str | None",
    "Overwrite a named field in place, preserving every other byte of the deck. Returns `\"in_place\"` / "
    "`\"reflowed\"`, or `None` if the field isn't found. Persist via the owning file's `write` / `to_bytes`.\n\n"
    "The field is the one `field` reads (the block's first record, on the card the structure places). A value "
    "that fits its columns is written into them (numbers right-aligned, texts left-aligned); a wider one "
    "re-emits that one card in free format (\"reflowed\"). Writing over a field that holds `&name` replaces "
    "the reference with the value. Refused with `ValueError` (nothing changed): a value holding a line break, a "
    "comma in a fixed-format card of several fields, a text longer than a one-field text card, a value that "
    "would make the card a comment or keyword line. Reads (`field`, `Deck.table`, validation) keep seeing the "
    "file as on disk."};

// Runs run(deck, text, file, block) under the deck's borrow; what it makes
// is handed out only if the file is intact.
template <class Run>
PyObject* with_block(PyObject* self, Run&& run) {
    State& s = *state_of<State>(self);
    return with_deck(s.deck.get(), Borrow::Shared, [&](DeckModel& deck) {
        return checked(deck, s.file, [&] { return run(deck, deck.file(s.file), s.file, s.block); });
    });
}

std::string name_of(const KeywordText& text, std::size_t block) { return block_name(text.bytes(), text.blocks[block]); }

PyObject* name(PyObject* self, void*) {
    return guarded([&] {
        return with_block(self, [](DeckModel&, const KeywordText& t, std::size_t, std::size_t b) { return to_py(name_of(t, b)); });
    });
}

PyObject* file(PyObject* self, void*) {
    return guarded([&] {
        return with_block(self, [](DeckModel&, const KeywordText& t, std::size_t, std::size_t) { return path_to_py(t.path); });
    });
}

PyObject* line(PyObject* self, void*) {
    return guarded([&] {
        return with_block(self, [](DeckModel& d, const KeywordText&, std::size_t f, std::size_t b) {
            return to_py(d.block_line(f, b));
        });
    });
}

PyObject* field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string wanted;
    return call_method<State>(
        self, Borrow::Shared, field_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, wanted); },
        [&](State&) {
            return with_block(self, [&](DeckModel& d, const KeywordText&, std::size_t f, std::size_t b) -> PyObject* {
                std::optional<FieldLocation> at = find_field(d, f, b, wanted);
                if (!at) {
                    if (Result<void> known = check_field_name(d, f, b, wanted); !known) return raise(known.error());
                    return none();
                }
                return field_value_to_py(keyword_field_value(d, *at));
            });
        });
}

PyObject* set_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string wanted;
    FieldText value;
    // The value is converted before the deck is borrowed: a bad value changes nothing.
    return call_method<State>(
        self, Borrow::Shared, set_field_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, wanted) && a.get(1, value); },
        [&](State& s) {
            return with_deck(s.deck.get(), Borrow::Exclusive, [&](DeckModel& d) -> PyObject* {
                return field_write_to_py(set_named_field(d, s.file, s.block, wanted, value.text));
            });
        });
}

PyObject* repr(PyObject* self) {
    return guarded([&] {
        return with_block(self, [](DeckModel&, const KeywordText& t, std::size_t, std::size_t b) -> PyObject* {
            Ref path = Ref::steal(path_to_py(t.path));
            Ref kw = Ref::steal(to_py(name_of(t, b)));
            if (!path || !kw) return nullptr;
            return PyUnicode_FromFormat("Keyword(%U [%U])", kw.get(), path.get());
        });
    });
}

PyMethodDef methods[] = {
    field_params.method_def(MORVIK_FASTCALL(field)),
    set_field_params.method_def(MORVIK_FASTCALL(set_field)),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getsets[] = {
    {"name", name, readonly_setter, "The block's keyword name, without `*` (e.g. `SECTION_SHELL_TITLE`).", nullptr},
    {"file", file, readonly_setter, "The path of the file holding the block (as `File.path`).", nullptr},
    {"line", line, readonly_setter, "The 1-based line of the block's keyword line in its file as read from disk.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ClassSpec class_spec{"Keyword",
                     "One keyword block of a deck: its name, where it is, and its fields by name. Keeps its "
                     "[`PyDeck`] alive.",
                     methods, getsets, repr};
PyTypeObject* type_cache = nullptr;

}  // namespace

PyTypeObject* KeywordState::py_type() { return class_type(class_spec, type_cache); }
PyTypeObject* keyword_type() { return KeywordState::py_type(); }

PyObject* make_keyword(PyObject* deck, std::size_t file, std::size_t block) {
    auto state = std::make_unique<State>();
    state->deck = Ref::borrow(deck);
    state->file = file;
    state->block = block;
    return wrap(std::move(state));
}

}  // namespace morvik::py
