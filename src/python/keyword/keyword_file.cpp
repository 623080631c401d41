/*
 * Exposes a parsed keyword file to Python as the KeywordFile type and the parse_keyword_file
 * function. parse_keyword_file reads the file and splits it into blocks without the interpreter
 * lock, then wraps the resulting KeywordText in a state object. Every method works on that text
 * under a shared borrow. Methods that build results from the file's bytes then call source_intact;
 * if the source check fails, the result is discarded and a Python exception is raised instead. The
 * method table joins this file's own methods with methods defined next to other features, and
 * py_type builds that table once before creating the type.
 */
#include "keywords/raw_cards.hpp"
#include "python/keyword/keyword_file.hpp"

#include "parser/cards.hpp"
#include "platform/bytes.hpp"
#include "platform/checked_size.hpp"
#include "python/registry.hpp"

namespace morvik::py {
namespace {

using State = KeywordFileState;

// Runs make and returns its object only if make succeeded and source_intact still passes
// afterwards. Otherwise the object is released and null is returned, with the Python error set by
// whichever step failed.
template <class Fn>
PyObject* checked(const State& s, Fn&& make) {
    Ref out = Ref::steal(make());
    if (!out || !source_intact(s)) return nullptr;
    return out.release();
}

PyObject* num_blocks(PyObject* self, void*) {
    // Reads only the block table's size, not file bytes, so no source check follows.
    return call_noargs<State>(self, Borrow::Shared,
                              [](State& s) { return to_py(static_cast<std::uint64_t>(s.text.blocks.size())); });
}

PyObject* dirty(PyObject* self, void*) {
    return call_noargs<State>(self, Borrow::Shared, [](State& s) { return to_py(s.text.edited()); });
}

const Params block_names_params{"KeywordFile.block_names", {}, "list[str]",
                                "The keyword name of every block, in file order."};
const Params keyword_params{"KeywordFile.keyword", {{"index", "int"}}, "dict[str, object]",
                            "A block as a dict: `{\"name\": str, \"options\": [str], \"cards\": [[str]]}`; a block holding an\n"
                            "encrypted section (whose lines are no cards) also has `\"encrypted\": True`. A negative\n"
                            "index counts from the end; IndexError when out of range."};
const Params to_bytes_params{"KeywordFile.to_bytes", {}, "bytes", "The (possibly edited) file contents as bytes."};
const Params write_params{"KeywordFile.write", {{"path", "_Path"}}, "None", "Write the (possibly edited) file to disk."};
const Params parse_keyword_file_params{
    "parse_keyword_file", {{"path", "_Path"}}, "KeywordFile",
    "Parse an LS-DYNA keyword file into an editable [`PyKeywordFile`].\n\n"
    "Releases the GIL during the file read and block split. A file whose first 64 KiB hold a NUL byte raises "
    "`ValueError` \"not a keyword file: {path}\"."};

PyObject* block_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<State>(self, Borrow::Shared, block_names_params, args, nargs, kwnames, [](State& s) -> PyObject* {
        // A view into the text. Names are built from it inside checked, so the source check runs
        // after every read.
        std::string_view bytes = s.text.bytes();
        return checked(s, [&] {
            return list_of(s.text.blocks.size(), [&](std::size_t i) { return to_py(block_name(bytes, s.text.blocks[i])); });
        });
    });
}

PyObject* keyword(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::int64_t asked = 0;
    return call_method<State>(
        self, Borrow::Shared, keyword_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, asked); },
        [&](State& s) -> PyObject* {
            // Negative indexes count from the end. With 5 blocks, -1 gives 4, while 5 or -6 give
            // no value and raise the Range error the docstring calls IndexError.
            const std::optional<std::uint64_t> index = index_from_either_end(asked, s.text.blocks.size());
            if (!index) return raise(ErrorKind::Range, "block index " + std::to_string(asked) + " out of range");
            const BlockSpan& span = s.text.blocks[*index];
            std::string_view bytes = s.text.bytes();
            Ref dict = Ref::steal(PyDict_New());
            if (!dict) return nullptr;
            if (!dict_set(dict.get(), "name", to_py(block_name(bytes, span)))) return nullptr;
            if (!dict_set(dict.get(), "options", to_py(block_options(bytes, span)))) return nullptr;
            if (!dict_set(dict.get(), "cards", to_py(block_raw_cards(s.text, static_cast<std::size_t>(*index)))))
                return nullptr;
            // The "encrypted" key is added only when the block body holds an encrypted section;
            // for other blocks it is absent rather than False.
            if (holds_encrypted_section(block_body(bytes, span)) && !dict_set(dict.get(), "encrypted", to_py(true)))
                return nullptr;
            // One source check after all reads from bytes; if it fails, the dict is dropped.
            if (!source_intact(s)) return nullptr;
            return dict.release();
        });
}

PyObject* to_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<State>(self, Borrow::Shared, to_bytes_params, args, nargs, kwnames, [](State& s) -> PyObject* {
        // Straight into the new bytes object: one copy of a possibly huge file.
        const std::size_t n = reassembled_size(s.text);
        // Null data gives an uninitialised buffer of exactly n bytes, which reassemble_into fills
        // in place.
        PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
        if (!out) return nullptr;
        reassemble_into(s.text, PyBytes_AsString(out));
        // The bytes object is not held in a Ref, so it is released by hand when the check fails.
        if (!source_intact(s)) {
            Py_DECREF(out);
            return nullptr;
        }
        return out;
    });
}

PyObject* write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg path;
    return call_method<State>(
        self, Borrow::Shared, write_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, path); },
        [&](State& s) -> PyObject* {
            // The whole output is built before the target is touched, and the
            // target is replaced by rename: writing over the file's own path
            // leaves our map (the old inode) intact. The disk write itself
            // runs without the interpreter lock: a FIFO's reader may be a
            // thread of this process. Assembling needs no lock either (the
            // shared borrow keeps the file from changing meanwhile), and a
            // large deck takes a while.
            std::string out = without_gil([&] { return reassemble(s.text); });
            // The check sits between assembling and writing, so a failed source check leaves the
            // target path untouched.
            if (!source_intact(s)) return nullptr;
            Result<void> r = without_gil([&] { return write_file_atomic(path.value, out); });
            // A write error becomes a Python exception; success returns None.
            if (!r) return raise(r.error());
            return none();
        });
}

PyObject* repr(PyObject* self) {
    return call_noargs<State>(self, Borrow::Shared, [](State& s) {
        // Example: deck.k with 3 blocks and a pending edit gives KeywordFile('deck.k', 3 blocks,
        // edited). The path is inserted as is.
        std::string text = "KeywordFile('" + s.text.path + "', " + std::to_string(s.text.blocks.size()) + " blocks" +
                           (s.text.edited() ? ", edited" : "") + ")";
        return to_py(text);
    });
}

// No sentinel here; all_methods appends one after the methods defined with other features.
PyMethodDef own_methods[] = {
    block_names_params.method_def(MORVIK_FASTCALL(block_names)),
    keyword_params.method_def(MORVIK_FASTCALL(keyword)),
    to_bytes_params.method_def(MORVIK_FASTCALL(to_bytes)),
    write_params.method_def(MORVIK_FASTCALL(write)),
};

// Own methods first, then the ones defined next to the features they expose.
std::vector<PyMethodDef> all_methods() {
    std::vector<PyMethodDef> m(std::begin(own_methods), std::end(own_methods));
    m.push_back(keyword_file_set_keyword_method());
    m.push_back(keyword_file_parse_schema_method());
    m.push_back(keyword_file_parse_builtin_method());
    for (const PyMethodDef& d : keyword_file_python_methods()) m.push_back(d);
    // The all-null entry ends the table; it must stay last after every push.
    m.push_back({nullptr, nullptr, 0, nullptr});
    return m;
}

PyGetSetDef getsets[] = {
    {"num_blocks", num_blocks, readonly_setter, "Number of keyword blocks in the file.", nullptr},
    {"dirty", dirty, readonly_setter, "Whether any block has a pending edit.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// methods is null here; py_type fills it in before class_type reads the spec.
ClassSpec class_spec{
    "KeywordFile",
    "A parsed LS-DYNA keyword file: keyword blocks with lossless round-trip,\n"
    "columnar bulk access as numpy arrays, and block-level editing.",
    nullptr,
    getsets,
    repr,
};
PyTypeObject* type_cache = nullptr;

PyObject* parse_keyword_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg path;
    return call_function(
        parse_keyword_file_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, path); },
        [&]() -> PyObject* {
            // Reading and splitting run without the lock. A failure, such as the binary-file
            // ValueError in the docstring, is raised below.
            Result<KeywordText> text = without_gil([&] { return open_keyword_text(path.value); });
            if (!text) return raise(text.error());
            auto state = std::make_unique<State>();
            state->text = std::move(text).value();
            return wrap(std::move(state));
        });
}

}  // namespace

// Returns true when the source still passes its check. Otherwise it sets the Python exception from
// the error and returns false, and callers then return null.
bool source_intact(const KeywordFileState& s) {
    Result<void> r = s.text.source.intact();
    if (r) return true;
    raise(r.error());
    return false;
}

PyTypeObject* KeywordFileState::py_type() {
    // Static, so the table is built once and kept for the life of the process; class_spec.methods
    // never points at freed memory.
    static std::vector<PyMethodDef> methods = all_methods();
    // Assigned on every call, always with the same pointer, before class_type reads the spec.
    class_spec.methods = methods.data();
    return class_type(class_spec, type_cache);
}
PyTypeObject* keyword_file_type() { return KeywordFileState::py_type(); }

PyMethodDef parse_keyword_file_def = parse_keyword_file_params.method_def(MORVIK_FASTCALL(parse_keyword_file));

}  // namespace morvik::py
