// IncludeNode and parse_include_tree: the include tree of a deck as nested,
// immutable Python objects.
#include "include/tree.hpp"
#include "python/frame.hpp"
#include "python/registry.hpp"

namespace morvik::py {
namespace {

// Python-side state of one IncludeNode: a shared pointer to a const tree node, so a parent's
// wrapper and its children's wrappers point into the same tree, and each node lives as long as any
// wrapper holds it.
struct IncludeNodeState {
    std::shared_ptr<const IncludeTreeNode> node;
    static PyTypeObject* py_type();
};

using State = IncludeNodeState;

// Builds a new Python object around a node. Each read of `children` calls this once per child, so
// every read yields fresh wrappers that share the same underlying nodes.
PyObject* wrap_node(std::shared_ptr<const IncludeTreeNode> node) {
    auto state = std::make_unique<State>();
    state->node = std::move(node);
    return wrap(std::move(state));
}

// Paths are bytes on disk; a name that is not UTF-8 still shows, with its
// bad sequences replaced.
PyObject* path_text(const IncludeTreeNode& n) {
    return PyUnicode_DecodeUTF8(n.path.data(), static_cast<Py_ssize_t>(n.path.size()), "replace");
}

PyObject* path(PyObject* self, void*) {
    return call_noargs<State>(self, Borrow::Shared, [](State& s) { return path_text(*s.node); });
}

PyObject* kind(PyObject* self, void*) {
    return call_noargs<State>(self, Borrow::Shared, [](State& s) -> PyObject* {
        // The root has an empty kind and shows as None; any other node reports its kind's name as
        // a str.
        if (!s.node->kind) return none();
        return to_py(include_kind_name(*s.node->kind));
    });
}

PyObject* byte_count(PyObject* self, void*) {
    return call_noargs<State>(self, Borrow::Shared, [](State& s) { return to_py(s.node->byte_count); });
}

PyObject* children(PyObject* self, void*) {
    return call_noargs<State>(self, Borrow::Shared, [](State& s) -> PyObject* {
        const auto& kids = s.node->children;
        // The list is rebuilt on every read, wrapping the children in their stored order.
        return list_of(kids.size(), [&](std::size_t i) { return wrap_node(kids[i]); });
    });
}

const Params total_bytes_params{"IncludeNode.total_bytes", {}, "int",
                                "Total bytes across all files in this subtree."};
const Params total_files_params{"IncludeNode.total_files", {}, "int",
                                "Total number of files in this subtree (including self)."};
const Params parse_include_tree_params{
    "parse_include_tree", {{"path", "_Path"}}, "IncludeNode",
    "Parse an LS-DYNA keyword file and return the include tree.\n\n"
    "Releases the GIL during parsing so other Python threads can run. A root that does not exist raises "
    "`FileNotFoundError`; one whose first 64 KiB hold a NUL byte (a d3plot, a binout) raises `ValueError` \"not a "
    "keyword file: {path}\". Included files of that kind are left out of the tree."};

// Reads a precomputed field of the node rather than walking the subtree, so the call costs the
// same for any subtree size.
PyObject* total_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<State>(self, Borrow::Shared, total_bytes_params, args, nargs, kwnames,
                                       [](State& s) { return to_py(s.node->total_bytes); });
}

PyObject* total_files(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<State>(self, Borrow::Shared, total_files_params, args, nargs, kwnames,
                                       [](State& s) { return to_py(s.node->total_files); });
}

PyObject* repr(PyObject* self) {
    return call_noargs<State>(self, Borrow::Shared, [](State& s) -> PyObject* {
        const IncludeTreeNode& n = *s.node;
        // The path is decoded first because %U below needs a str object. If decoding fails, this
        // returns null with the Python error already set.
        Ref text = Ref::steal(path_text(n));
        if (!text) return nullptr;
        // Example: a root "main.k" of 1200 bytes with 2 children gives IncludeNode('main.k', 1200
        // bytes, 2 children). A non-root node also gets " [name]" right after the quoted path.
        std::string kind_part = n.kind ? " [" + std::string(include_kind_name(*n.kind)) + "]" : "";
        std::string tail = kind_part + ", " + std::to_string(n.byte_count) + " bytes, " +
                           std::to_string(n.children.size()) + " children)";
        // The format opens the parenthesis and tail closes it. Only the path goes through %U; the
        // kind and counts arrive already formatted in tail.
        return PyUnicode_FromFormat("IncludeNode('%U'%s", text.get(), tail.c_str());
    });
}

PyMethodDef methods[] = {
    total_bytes_params.method_def(MORVIK_FASTCALL(total_bytes)),
    total_files_params.method_def(MORVIK_FASTCALL(total_files)),
    {nullptr, nullptr, 0, nullptr},
};

// All four attributes are getters over the wrapped node. The all-null entry ends the table, as
// CPython requires.
PyGetSetDef getsets[] = {
    {"path", path, readonly_setter, "The file's path.", nullptr},
    {"kind", kind, readonly_setter, "How the file was included; None for the root.", nullptr},
    {"byte_count", byte_count, readonly_setter, "The file's size in bytes.", nullptr},
    {"children", children, readonly_setter, "The files this file includes, in discovery order.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ClassSpec class_spec{
    "IncludeNode",
    "One file of an include tree: its path, how it was included, its size and the files it includes.",
    methods,
    getsets,
    repr,
};
// Handed to class_type together with class_spec on every py_type call.
PyTypeObject* type_cache = nullptr;

PyObject* parse_include_tree(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Written by the first lambda from argument 0 and read by the second, so it must outlive both
    // lambdas.
    PathArg root;
    return call_function(
        parse_include_tree_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, root); },
        [&]() -> PyObject* {
            // The walk touches no Python object, so other threads run while
            // it reads, as the docstring promises.
            Result<std::shared_ptr<const IncludeTreeNode>> tree =
                without_gil([&] { return morvik::parse_include_tree(root.value); });
            // A failed parse becomes a Python exception through raise, which returns null. The
            // docstring names FileNotFoundError for a missing root and ValueError for a binary
            // one.
            if (!tree) return raise(tree.error());
            // The root wrapper holds the whole tree through its shared pointer; child wrappers
            // reached from it share ownership of their subtrees.
            return wrap_node(std::move(tree).value());
        });
}

}  // namespace

// Every call passes the same spec and cache, so all IncludeNode objects share one type.
PyTypeObject* IncludeNodeState::py_type() { return class_type(class_spec, type_cache); }
PyTypeObject* include_node_type() { return IncludeNodeState::py_type(); }

PyMethodDef parse_include_tree_def = parse_include_tree_params.method_def(MORVIK_FASTCALL(parse_include_tree));

}  // namespace morvik::py
