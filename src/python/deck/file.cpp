// File: one file of a deck, by index.
#include "model/keyword_lookup.hpp"
#include "platform/bytes.hpp"
#include "python/deck/deck.hpp"
#include "python/registry.hpp"

namespace morvik::py {
namespace {

struct FileState {
    Ref deck;
    std::size_t index = 0;
    static PyTypeObject* py_type();
};
using State = FileState;

const Params keywords_params{
    "File.keywords", {{"name", "str | None", "None"}}, "list[Keyword]",
    "This file's blocks in file order: all of them, or with `name` those whose canonical base is `name`'s "
    "(so `SECTION_SHELL` also finds `*SECTION_SHELL_TITLE`; `*PART` is `PART`). A name that is no keyword of the "
    "deck, of the built-in library or of a registered schema raises `KeyError`, as `Deck.keywords` does."};
const Params to_bytes_params{"File.to_bytes", {}, "bytes",
                             "This file's current bytes: the text as read from disk with the pending edits applied."};
const Params write_params{"File.write", {{"path", "_Path"}}, "None",
                          "Write this file's current bytes (as `to_bytes`) to `path`, replacing it whole. The edits "
                          "stay pending: the file remains dirty."};

const Params set_field_params{
    "File.set_field",
    {{"block", "int"}, {"row", "int"}, {"col", "int"}, {"widths", "Sequence[int]"}, {"value", "str | int | float"}},
    "str | None",
    "Low-level, schema-free field write: overwrite `(block, row, col)` passing the fields' fixed column `widths` "
    "(e.g. `[10]*8`). For keywords morvik ships no schema for; otherwise prefer `Keyword.set_field`. Returns "
    "`\"in_place\"` / `\"reflowed\"`, or `None` if the card/field is out of range.\n\n"
    "`row` counts the block's card lines as `KeywordFile.keyword` lists its cards: comment lines are skipped, "
    "blank lines inside the block are cards, a `_TITLE` block's title line is row 0. `widths` are used as "
    "given (not widened for long format). Refused with `ValueError` as `Keyword.set_field` refuses."};

// Runs run(deck, text) under the deck's borrow; what it makes is handed out
// only if the file is intact.
template <class Run>
PyObject* with_file(PyObject* self, Borrow borrow, Run&& run) {
    State& s = *state_of<State>(self);
    return with_deck(s.deck.get(), borrow, [&](DeckModel& deck) {
        return checked(deck, s.index, [&] { return run(deck, *deck.files[s.index]); });
    });
}

PyObject* index(PyObject* self, void*) {
    return guarded([&] { return to_py(static_cast<std::uint64_t>(state_of<State>(self)->index)); });
}

PyObject* path(PyObject* self, void*) {
    return guarded([&] { return with_file(self, Borrow::Shared, [](DeckModel&, KeywordText& t) { return path_to_py(t.path); }); });
}

PyObject* dirty(PyObject* self, void*) {
    return guarded([&] { return with_file(self, Borrow::Shared, [](DeckModel&, KeywordText& t) { return to_py(t.edited()); }); });
}

PyObject* keywords(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::optional<std::string> name;
    return call_method<State>(
        self, Borrow::Shared, keywords_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, name); },
        [&](State& s) {
            return with_file(self, Borrow::Shared, [&](DeckModel& deck, KeywordText& text) -> PyObject* {
                std::vector<std::size_t> found;
                if (!name) {
                    found.resize(text.blocks.size());
                    for (std::size_t b = 0; b < found.size(); ++b) found[b] = b;
                } else {
                    Result<std::vector<std::pair<std::size_t, std::size_t>>> blocks = keyword_blocks(deck, *name, s.index);
                    if (!blocks) return raise(blocks.error());
                    for (const auto& fb : blocks.value()) found.push_back(fb.second);
                }
                return list_of(found.size(), [&](std::size_t i) { return make_keyword(s.deck.get(), s.index, found[i]); });
            });
        });
}

PyObject* to_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<State>(self, Borrow::Shared, to_bytes_params, args, nargs, kwnames, [&](State&) {
        return with_file(self, Borrow::Shared, [](DeckModel&, KeywordText& text) -> PyObject* {
            const std::size_t n = reassembled_size(text);
            PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
            if (!out) return nullptr;
            reassemble_into(text, PyBytes_AsString(out));
            return out;
        });
    });
}

PyObject* write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg target;
    return call_method<State>(
        self, Borrow::Shared, write_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, target); },
        [&](State&) {
            return with_file(self, Borrow::Shared, [&](DeckModel&, KeywordText& text) -> PyObject* {
                // The whole output exists before the target is touched, and
                // the target is replaced by rename: writing over the file's
                // own path leaves the deck's map of it intact.
                const std::string out = reassemble(text);
                if (Result<void> intact = text.source.intact(); !intact) return raise(intact.error());
                Result<void> r = without_gil([&] { return write_file_atomic(target.value, out); });
                if (!r) return raise(r.error());
                return none();
            });
        });
}

PyObject* set_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::uint64_t block = 0, row = 0, col = 0;
    std::vector<std::uint64_t> widths;
    FieldText value;
    return call_method<State>(
        self, Borrow::Shared, set_field_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, block) && a.get(1, row) && a.get(2, col) && a.get(3, widths) && a.get(4, value); },
        [&](State& s) {
            return with_deck(s.deck.get(), Borrow::Exclusive, [&](DeckModel& d) -> PyObject* {
                return field_write_to_py(set_field_at(d, s.index, static_cast<std::size_t>(block), row, col, widths, value.text));
            });
        });
}

PyObject* repr(PyObject* self) {
    return guarded([&] {
        return with_file(self, Borrow::Shared, [](DeckModel&, KeywordText& text) -> PyObject* {
            Ref path = Ref::steal(path_to_py(text.path));
            if (!path) return nullptr;
            return PyUnicode_FromFormat("File('%U'%s)", path.get(), text.edited() ? ", edited" : "");
        });
    });
}

PyMethodDef methods[] = {
    keywords_params.method_def(MORVIK_FASTCALL(keywords)),
    to_bytes_params.method_def(MORVIK_FASTCALL(to_bytes)),
    write_params.method_def(MORVIK_FASTCALL(write)),
    set_field_params.method_def(MORVIK_FASTCALL(set_field)),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getsets[] = {
    {"index", index, readonly_setter, "This file's index in the deck (`0` is the root).", nullptr},
    {"path", path, readonly_setter, "This file's path \u2014 the resolved `*INCLUDE` path, or the root deck path.",
     nullptr},
    {"dirty", dirty, readonly_setter, "Whether this file has pending edits (kept for the deck's life).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ClassSpec class_spec{"File", "One file of a deck: its path, its keyword blocks and its bytes. Keeps its [`PyDeck`] alive.",
                     methods, getsets, repr};
PyTypeObject* type_cache = nullptr;

}  // namespace

PyTypeObject* FileState::py_type() { return class_type(class_spec, type_cache); }
PyTypeObject* file_type() { return FileState::py_type(); }

PyObject* make_file(PyObject* deck, std::size_t file) {
    auto state = std::make_unique<State>();
    state->deck = Ref::borrow(deck);
    state->index = file;
    return wrap(std::move(state));
}

}  // namespace morvik::py
