// `_library_entry(keyword)`: what the built-in library holds for a keyword,
// for the morvik package's library browser (morvik.library). Private: the
// package wraps it; it is not one of the module's documented functions.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "keywords/entity_kinds.hpp"
#include "keywords/library.hpp"
#include "python/frame.hpp"
#include "python/registry.hpp"

namespace morvik::py {
namespace {

const char* kind_text(FieldKind kind) {
    switch (kind) {
        case FieldKind::Int: return "int";
        case FieldKind::Float: return "float";
        case FieldKind::Str: return "str";
    }
    return "";
}

// (name, type, width, (kind names in the order tried,)).
PyObject* field_tuple(const LibraryField& f) {
    RefKinds kinds = ref_kinds(f.reference);
    Ref refs = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(kinds.size())));
    if (!refs) return nullptr;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        PyObject* text = to_py(entity_kind_name(kinds.kinds[k]));
        if (!text) return nullptr;
        PyTuple_SetItem(refs.get(), static_cast<Py_ssize_t>(k), text);  // steals
    }
    Ref name = Ref::steal(to_py(f.name));
    Ref type = Ref::steal(to_py(kind_text(f.kind)));
    Ref width = Ref::steal(to_py(static_cast<std::uint64_t>(f.width)));
    if (!name || !type || !width) return nullptr;
    return PyTuple_Pack(4, name.get(), type.get(), width.get(), refs.get());
}

PyObject* entry_cards(KeywordEntry entry) {
    return list_of(entry.card_count(), [&](std::size_t c) {
        return list_of(entry.field_count(c), [&](std::size_t i) { return field_tuple(entry.field(c, i)); });
    });
}

const Params library_entry_params{
    "_library_entry", {{"keyword", "str"}}, "tuple[str, list[list[tuple[str, str, int, tuple[str, ...]]]]]",
    "The built-in library's entry for `keyword` (looked up as `parse_builtin` does) as "
    "`(name, cards)`: the entry's own spelling of the name, and its cards, each a list of "
    "`(name, type, width, references)` field tuples, `references` being the entity kinds "
    "the field's value may be the id of, in the order they are tried. Raises `KeyError` "
    "if the keyword is not in the library."};

PyObject* library_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string keyword;
    return call_function(
        library_entry_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, keyword); },
        [&]() -> PyObject* {
            Result<KeywordEntry> entry = require_builtin(keyword);
            if (!entry) return raise(entry.error());
            Ref name = Ref::steal(to_py(entry->name()));
            Ref cards = Ref::steal(entry_cards(*entry));
            if (!name || !cards) return nullptr;
            return PyTuple_Pack(2, name.get(), cards.get());
        });
}

const Params library_names_params{
    "_library_names", {}, "list[str]",
    "The name of every keyword in the built-in library, as each entry spells it, in byte order."};

PyObject* library_names(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_function(
        library_names_params, args, nargs, kwnames, [](Args&) { return true; },
        [&]() -> PyObject* {
            // Each name as look-up answers it: where a hand-written entry
            // replaces a generated one, its spelling counts, once.
            std::vector<std::string> names;
            names.reserve(KeywordLibrary::generated_count() + 2);
            for (std::size_t i = 0; i < KeywordLibrary::generated_count(); ++i) {
                std::optional<KeywordEntry> entry = KeywordLibrary::lookup(KeywordLibrary::generated(i).name());
                if (entry) names.emplace_back(entry->name());
            }
            names.emplace_back(KeywordLibrary::node().name());
            names.emplace_back(KeywordLibrary::part().name());
            std::sort(names.begin(), names.end());
            names.erase(std::unique(names.begin(), names.end()), names.end());
            return to_py(names);
        });
}

}  // namespace

PyMethodDef library_entry_def = library_entry_params.method_def(MORVIK_FASTCALL(library_entry));
PyMethodDef library_names_def = library_names_params.method_def(MORVIK_FASTCALL(library_names));

}  // namespace morvik::py
