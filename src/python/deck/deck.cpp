// Deck and parse_deck: a whole deck parsed once, navigated by file, by
// keyword and by definition, and read column-wise across all its files.
#include "python/deck/deck.hpp"

#include "keywords/library.hpp"
#include "model/keyword_lookup.hpp"
#include "model/names.hpp"
#include "model/resolved.hpp"
#include "platform/paths.hpp"
#include "python/columns.hpp"
#include "python/registry.hpp"
#include "schema/columnar.hpp"

namespace morvik::py {
namespace {

using State = DeckState;

// Binds the parsed deck to Python as the Deck type and the parse_deck function, which both open it
// through make_deck with the interpreter lock released and keep the shared DeckModel in a
// DeckState. Every method runs under a borrow of the instance: a shared one for reads, and an
// exclusive one only for register_schema, which changes the model's schema map. Reads of mapped
// file bytes check the model's intactness afterwards, so a file that shrank on disk during the
// read raises instead of returning data. The method table joins this file's methods with those
// defined elsewhere and is built once.
#define ROOT_ERRORS_DOC                                                                                         \
    "A root that does not exist raises `FileNotFoundError`; one whose first 64 KiB hold a NUL byte (a d3plot, a " \
    "binout) raises `ValueError` \"not a keyword file: {path}\"."

// The root-error text is spliced in by adjacent string-literal concatenation, so the constructor
// and parse_deck document the same failures from a single macro.
const char kDeckDoc[] =
    "A parsed LS-DYNA deck (root + all includes). Parse once with [`parse_deck`], then validate (`validate`) and "
    "navigate (`part`, `material`, \u2026) off the same object \u2014 no second parse. The resolution indices are "
    "built lazily on first use.\n\n" ROOT_ERRORS_DOC;

// One Params serves both the argument parsing in construct and the class docstring in class_spec.
const Params constructor_params{"Deck", {{"path", "_Path"}}, "Deck", kDeckDoc, Params::Kind::Constructor};
const Params parse_deck_params{"parse_deck", {{"path", "_Path"}}, "Deck",
                               "Parse a deck (root + all includes) once and return a navigable [`PyDeck`].\n\n"
                               ROOT_ERRORS_DOC};
const Params files_params{"Deck.files", {}, "list[File]",
                          "Every file of the deck: the root first, then the included files in include order."};
const Params file_params{
    "Deck.file", {{"suffix", "str"}}, "File | None",
    "The first file (in deck order) whose path ends with `suffix` by whole path components (`sub.k` matches "
    "`inc/sub.k` but not `inc/mysub.k`; `mesh/part.k` needs the folder to be named `mesh`), or `None`."};
const Params keywords_params{
    "Deck.keywords", {{"keyword", "str"}}, "list[Keyword]",
    "Every block of `keyword` in the deck, matched on the canonical base (so `SECTION_SHELL` also finds "
    "`*SECTION_SHELL_TITLE`; `*PART` is `PART`), in file order, then block order. A name that is no keyword of the "
    "deck, of the built-in library or of a registered schema raises `KeyError` naming the closest keyword names."};
const Params table_params{
    "Deck.table", {{"keyword", "str"}},
    "dict[str, npt.NDArray[np.int64] | npt.NDArray[np.float64] | list[str]]",
    "Bulk **columnar** read of every occurrence of `keyword` across the whole deck (root + includes) using the "
    "built-in library, as a dict of numpy arrays (numeric fields) and string lists. The fast path alongside "
    "`part`/`material`/\u2026 navigation \u2014 the deck is the one columnar entry, include-aware (unlike the "
    "per-file `KeywordFile`). `*NODE` is `NODE`. Raises `KeyError` if the keyword isn't in the built-in library (use "
    "`table_with`), naming the closest keyword names."};
const Params table_with_params{
    "Deck.table_with",
    {{"keyword", "str"}, {"cards", "Sequence[Sequence[tuple[str, str, int, int]]]"}, {"repeat", "bool", "False"}},
    "dict[str, npt.NDArray[np.int64] | npt.NDArray[np.float64] | list[str] | list[list[str]]]",
    "Bulk columnar read across the whole deck against a user-defined schema \u2014 the escape hatch for a keyword "
    "not in the built-in library. `cards` is a list of cards, each a list of `(name, type, width, count)` field "
    "tuples; `type` is \"int\" | \"float\" | \"str\"."};
const Params register_schema_params{
    "Deck.register_schema",
    {{"keyword", "str"}, {"cards", "Sequence[Sequence[tuple[str, str, int, int]]]"}, {"repeat", "bool", "False"}},
    "None",
    "Register a user schema for a keyword the built-in library doesn't cover, so navigation (`keywords`, `part`, "
    "\u2026) gets named, typed field access for it. `cards` is a list of cards, each a list of `(name, type, "
    "width, count)` field tuples; `type` is \"int\" | \"float\" | \"str\". Keyed by canonical base \u2014 "
    "registering the same base twice replaces it."};

// open_deck runs with the interpreter lock released, so other Python threads keep running while
// the root and its includes are parsed. On failure the open error is raised and no object is made.
// On success the new state takes over the shared model pointer before wrap turns it into the
// Python object.
PyObject* make_deck(const std::string& path) {
    Result<std::shared_ptr<DeckModel>> opened = without_gil([&] { return open_deck(path); });
    if (!opened) return raise(opened.error());
    auto state = std::make_unique<State>();
    state->model = std::move(opened).value();
    return wrap(std::move(state));
}

// The first lambda fills path from the first argument. The second lambda runs only after that, so
// it sees the parsed value through the shared capture. parse_deck below follows the same pattern.
PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    PathArg path;
    return call_constructor(
        constructor_params, args, kwargs, [&](Args& a) { return a.get(0, path); },
        [&]() { return make_deck(path.value); });
}

PyObject* parse_deck(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg path;
    return call_function(
        parse_deck_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, path); },
        [&]() { return make_deck(path.value); });
}

PyObject* files(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<State>(self, Borrow::Shared, files_params, args, nargs, kwnames, [&](State& s) {
        // Makes one File handle per index from 0 to file_count minus 1, in the model's file order.
        // Each handle is given self, so the deck stays alive as long as any handle does.
        return list_of(s.model->file_count(), [&](std::size_t i) { return make_file(self, i); });
    });
}

PyObject* file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string suffix;
    return call_method<State>(
        self, Borrow::Shared, file_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, suffix); },
        [&](State& s) -> PyObject* {
            // This is a linear scan where the first matching file wins. If several files end with
            // the same components, only the earliest in deck order is returned, and None comes
            // back when none match.
            for (std::size_t i = 0; i < s.model->file_count(); ++i)
                if (paths::ends_with_components(s.model->file(i).path, suffix)) return make_file(self, i);
            return none();
        });
}

PyObject* keywords(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string keyword;
    return call_method<State>(
        self, Borrow::Shared, keywords_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, keyword); },
        [&](State& s) -> PyObject* {
            // Intactness is checked both before and after the search. The check after runs before
            // the search's own error is looked at, so a KeyError computed from bytes of a shrunk
            // file gives way to that file's error.
            if (Result<void> r = s.model->intact(); !r) return raise(r.error());
            Result<std::vector<std::pair<std::size_t, std::size_t>>> blocks = keyword_blocks(*s.model, keyword);
            if (Result<void> r = s.model->intact(); !r) return raise(r.error());
            if (!blocks) return raise(blocks.error());
            const std::vector<std::pair<std::size_t, std::size_t>>& found = blocks.value();
            // Each found pair is the file index and the block index within that file, which
            // make_keyword takes in that order.
            return list_of(found.size(), [&](std::size_t i) { return make_keyword(self, found[i].first, found[i].second); });
        });
}

PyObject* table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string keyword;
    return call_method<State>(
        self, Borrow::Shared, table_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, keyword); },
        [&](State& s) -> PyObject* {
            // On failure the returned error is kept and only its message is rewritten. The message
            // is then extended with one of two notes: a note about blocks of that name that the
            // deck holds but nothing reads, or, when that note is empty, the closest library
            // names.
            Result<KeywordEntry> entry = require_builtin(keyword_as_asked(keyword));
            if (!entry) {
                // Blocks of that name exist but nothing reads them: say so;
                // else the names that were likely meant.
                Error e = entry.error();
                e.message = "'" + keyword + "' is not in the built-in keyword library";
                std::string note = unread_blocks_note(*s.model, keyword_as_asked(keyword));
                e.message += note.empty() ? closest_library_names_note(keyword) : note;
                return raise(e);
            }
            // The whole-deck read runs without the interpreter lock. Because it reads mapped
            // bytes, the result is dropped and the file error raised if any file stopped being
            // intact meanwhile.
            ColumnTable columns = without_gil([&] { return read_deck_table(*s.model, entry.value()); });
            if (Result<void> r = s.model->intact(); !r) return raise(r.error());
            return columns_to_dict(std::move(columns));
        });
}

PyObject* table_with(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string keyword;
    SchemaCards cards;
    bool repeat = false;
    return call_method<State>(
        self, Borrow::Shared, table_with_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, keyword) && a.get(1, cards) && a.get(2, repeat); },
        [&](State& s) -> PyObject* {
            // The schema is built only for this one read and is never stored in the model. Later
            // navigation does not see it; register_schema is the call that makes a schema persist.
            Result<KeywordSchema> schema = schema_from_cards(std::move(keyword), std::move(cards), repeat);
            if (!schema) return raise(schema.error());
            ColumnTable columns = without_gil([&] { return read_deck_columns(*s.model, schema.value()); });
            if (Result<void> r = s.model->intact(); !r) return raise(r.error());
            return columns_to_dict(std::move(columns));
        });
}

PyObject* register_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string keyword;
    SchemaCards cards;
    bool repeat = false;
    return call_method<State>(
        self, Borrow::Exclusive, register_schema_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, keyword) && a.get(1, cards) && a.get(2, repeat); },
        [&](State& s) -> PyObject* {
            // The canonical base must be taken before keyword is moved into schema_from_cards,
            // because after the move its contents are unspecified. The exclusive borrow keeps
            // every shared reader out while the schema map changes.
            std::string base = canonical_name(keyword);
            Result<KeywordSchema> schema = schema_from_cards(std::move(keyword), std::move(cards), repeat);
            if (!schema) return raise(schema.error());
            // If the same canonical base is registered twice, insert_or_assign replaces the
            // earlier schema instead of failing or keeping both.
            s.model->schemas.insert_or_assign(std::move(base), std::move(schema).value());
            return none();
        });
}

PyObject* repr(PyObject* self) {
    return call_noargs<State>(self, Borrow::Shared, [](State& s) {
        // Counts files only. For a root with two includes it gives "Deck(3 files)".
        return to_py("Deck(" + std::to_string(s.model->file_count()) + " files)");
    });
}

// This table has no terminating sentinel. all_methods appends one after adding the methods that
// are defined in other files.
PyMethodDef own_methods[] = {
    files_params.method_def(MORVIK_FASTCALL(files)),
    file_params.method_def(MORVIK_FASTCALL(file)),
    keywords_params.method_def(MORVIK_FASTCALL(keywords)),
    table_params.method_def(MORVIK_FASTCALL(table)),
    table_with_params.method_def(MORVIK_FASTCALL(table_with)),
    register_schema_params.method_def(MORVIK_FASTCALL(register_schema)),
};

// The order is this file's methods, then the definition look-ups, then the parameter methods, then
// validate. CPython's method table ends at the all-null entry, so that entry must stay last.
std::vector<PyMethodDef> all_methods() {
    std::vector<PyMethodDef> m(std::begin(own_methods), std::end(own_methods));
    for (const PyMethodDef& d : deck_definition_methods()) m.push_back(d);
    for (const PyMethodDef& d : deck_parameter_methods()) m.push_back(d);
    m.push_back(deck_validate_def);
    m.push_back({nullptr, nullptr, 0, nullptr});
    return m;
}

// Methods are left null here. py_type fills them in from the built vector before the type is
// created.
ClassSpec class_spec{"Deck", constructor_params.docstring(), nullptr, nullptr, repr, construct};
PyTypeObject* type_cache = nullptr;

}  // namespace

// The vector is a function-local static, so it is built once and its data pointer stays valid for
// as long as the type refers to it. class_type keeps the built type in type_cache.
PyTypeObject* DeckState::py_type() {
    static std::vector<PyMethodDef> methods = all_methods();
    class_spec.methods = methods.data();
    return class_type(class_spec, type_cache);
}
PyTypeObject* deck_type() { return DeckState::py_type(); }

PyMethodDef parse_deck_def = parse_deck_params.method_def(MORVIK_FASTCALL(parse_deck));

// The variant may hold something other than an integer, a double or a string. Any such
// alternative, for example a blank field, comes out as None.
PyObject* field_value_to_py(const FieldValue& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return to_py(*i);
    if (const auto* x = std::get_if<double>(&value)) return to_py(*x);
    if (const auto* t = std::get_if<std::string>(&value)) return to_py(*t);
    return none();
}

PyObject* path_to_py(const std::string& path) {
    // The "replace" handler turns bytes that are not valid UTF-8 into U+FFFD instead of raising
    // UnicodeDecodeError. Odd file names therefore always give text.
    return PyUnicode_DecodeUTF8(path.data(), static_cast<Py_ssize_t>(path.size()), "replace");
}

// The readiness check avoids releasing and reacquiring the interpreter lock when the index already
// exists. The call inside is made only to build the index, and its returned reference is
// discarded.
void ensure_definitions(const DeckModel& deck) {
    if (deck.definitions_ready()) return;
    without_gil([&] { deck.definitions(); });
}

void ensure_defined_ids(const DeckModel& deck) {
    if (deck.defined_ids_ready()) return;
    without_gil([&] { deck.defined_ids(); });
}

}  // namespace morvik::py
