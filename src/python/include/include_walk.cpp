// _include_walk: the deck walk's flat file list, for the morvik package's
// tooling and for checking the block scanner (transform offsets, files that
// occur once per distinct offsets) before a deck is built on it.
#include "include/include.hpp"
#include "python/frame.hpp"
#include "python/registry.hpp"

namespace morvik::py {
namespace {

// Turns one walk entry into a dict with the keys the docstring lists. Any failed conversion or
// insert returns null at once, and the Ref drops the half-built dict.
PyObject* node_to_py(const WalkNode& n) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    // The root has no parent and gets None; every other entry carries its stored parent value as
    // an unsigned int.
    if (!dict_set(dict.get(), "parent",
                  n.parent ? to_py(static_cast<std::uint64_t>(*n.parent)) : none()))
        return nullptr;
    if (!dict_set(dict.get(), "path", to_py(n.path))) return nullptr;
    if (!dict_set(dict.get(), "kind", n.kind ? to_py(include_kind_name(*n.kind)) : none())) return nullptr;
    const TransformOffsets& o = n.offsets;
    // Eight offsets in a fixed order, idnoff through idroff, matching the docstring, so Python
    // reads them by position.
    std::vector<std::int64_t> offsets{o.idnoff, o.ideoff, o.idpoff, o.idmoff, o.idsoff, o.idfoff, o.iddoff, o.idroff};
    if (!dict_set(dict.get(), "offsets", to_py(offsets))) return nullptr;
    // Copied into uint64 values so that to_py produces a list of ints.
    std::vector<std::uint64_t> children(n.children.begin(), n.children.end());
    if (!dict_set(dict.get(), "children", to_py(children))) return nullptr;
    if (!dict_set(dict.get(), "byte_count", to_py(n.byte_count))) return nullptr;
    if (!dict_set(dict.get(), "search_dirs", to_py(n.search_dirs.list()))) return nullptr;
    return dict.release();
}

const Params include_walk_params{
    "_include_walk", {{"path", "_Path"}}, "list[dict[str, object]]",
    "The files of the deck rooted at `path` in breadth-first include order, as dicts with\n"
    "parent, path, kind, offsets (idnoff ... idroff), children, byte_count and search_dirs."};

PyObject* include_walk(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg root;
    return call_function(
        include_walk_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, root); },
        [&]() -> PyObject* {
            // The walk runs without the interpreter lock. Conversion to dicts happens after it
            // returns, with the lock held again.
            Result<std::vector<WalkNode>> walk = without_gil([&] { return include_deck_walk(root.value); });
            if (!walk) return raise(walk.error());
            const std::vector<WalkNode>& nodes = walk.value();
            // Entries keep the walk's breadth-first order, one dict per entry.
            return list_of(nodes.size(), [&](std::size_t i) { return node_to_py(nodes[i]); });
        });
}

}  // namespace

PyMethodDef include_walk_def = include_walk_params.method_def(MORVIK_FASTCALL(include_walk));

}  // namespace morvik::py
