#include "file/block_edit.hpp"
#include "platform/checked_size.hpp"
#include "python/keyword/keyword_file.hpp"

namespace morvik::py {
namespace {

const Params set_keyword_params{
    "KeywordFile.set_keyword",
    {{"index", "int"}, {"name", "str"}, {"cards", "Sequence[Sequence[str]]"}, {"options", "Sequence[str] | None", "None"}},
    "None",
    "Replace a block's keyword. Cards are re-emitted in free format; the\n"
    "rest of the file stays byte-for-byte intact. A negative index counts from the end."};

PyObject* set_keyword(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::int64_t asked = 0;
    std::string name;
    std::vector<std::vector<std::string>> cards;
    std::vector<std::string> options;
    // Everything is converted before the borrow is taken, so a bad argument
    // leaves no partial edit behind.
    return call_method<KeywordFileState>(
        self, Borrow::Exclusive, set_keyword_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, asked) && a.get(1, name) && a.get(2, cards) && a.get(3, options); },
        [&](KeywordFileState& s) -> PyObject* {
            // From the end when negative, as `keyword` counts; an index past
            // the end is left to set_keyword, which checks the name first.
            std::uint64_t index = static_cast<std::uint64_t>(asked);
            if (asked < 0) {
                const std::optional<std::uint64_t> back = index_from_either_end(asked, s.text.blocks.size());
                if (!back) return raise(ErrorKind::Range, "block index " + std::to_string(asked) + " out of range");
                index = *back;
            }
            Result<void> r = morvik::set_keyword(s.text, index, name, cards, options);
            if (!r) return raise(r.error());
            return none();
        });
}

}  // namespace

PyMethodDef keyword_file_set_keyword_method() { return set_keyword_params.method_def(MORVIK_FASTCALL(set_keyword)); }

}  // namespace morvik::py
