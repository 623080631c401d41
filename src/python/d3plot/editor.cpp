// D3plotEditor: a d3plot family (single or double precision) loaded into memory, with
// node coordinates and result blocks overwritten at chosen states and the
// family written back whole.
#include <memory>
#include <string>

#include "python/d3plot/arrays.hpp"
#include "python/d3plot/durable.hpp"
#include "python/d3plot/enum_classes.hpp"
#include "python/registry.hpp"
#include "results/d3plot/editor.hpp"

namespace morvik::py {
namespace {

struct D3plotEditorState {
    d3plot::Editor editor;
    static PyTypeObject* py_type();
};
using State = D3plotEditorState;

const char* const kRealArray = "npt.NDArray[np.integer] | npt.NDArray[np.floating]";

const Params editor_params{
    "D3plotEditor", {{"path", "_Path"}}, "D3plotEditor",
    "A d3plot family (the base file and its members, single or double precision) loaded into memory to\n"
    "overwrite node coordinates or result blocks of chosen states; `save` or `write` puts the family back\n"
    "on disk with every other byte as it was.\n\n"
    "Releases the GIL while the family is read.",
    Params::Kind::Constructor};
const Params set_coords_params{
    "D3plotEditor.set_node_coordinates", {{"state", "int"}, {"coords", kRealArray}}, "None",
    "Overwrite the current node coordinates of `state` (a negative index counts from the end) with\n"
    "`coords` (num_nodes x 3 values, read flat)."};
const Params set_block_params{
    "D3plotEditor.set_block", {{"block", "StateBlock"}, {"state", "int"}, {"data", kRealArray}}, "None",
    "Overwrite `block` of `state` (a negative index counts from the end) with `data`: count x values\n"
    "per entity values, in the layout `D3plot.block` gives for one state, stored in the family's\n"
    "precision (float32 or float64)."};
const Params save_params{
    "D3plotEditor.save", {{"durable", "bool", "True"}}, "None",
    "Write the family back over the files it was loaded from. Every member is written to a temporary\n"
    "file first and then renamed into place, so a failure leaves the family as it was.\n\n" MORVIK_DURABLE_DOC
    "\n\nReleases the GIL while writing."};
const Params write_params{
    "D3plotEditor.write", {{"path", "_Path"}, {"durable", "bool", "True"}}, "None",
    "Write the family under the base name `path`: `path`, then `path` + \"01\", \"02\", ... Refused when\n"
    "members of another family there would be left beside it.\n\n" MORVIK_DURABLE_DOC
    "\n\nReleases the GIL while writing."};

PyObject* editor_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    PathArg path;
    return call_constructor(
        editor_params, args, kwargs, [&](Args& a) { return a.get(0, path); },
        [&]() -> PyObject* {
            auto loaded = without_gil([&] { return d3plot::Editor::load(path.value); });
            if (!loaded) return raise(loaded.error());
            return wrap(std::make_unique<State>(State{std::move(loaded.value())}));
        });
}

PyObject* num_nodes(PyObject* self, void*) {
    return call_noargs<State>(self, Borrow::Shared, [](State& s) { return to_py(s.editor.num_nodes()); });
}

PyObject* num_states(PyObject* self, void*) {
    return call_noargs<State>(self, Borrow::Shared,
                              [](State& s) { return to_py(static_cast<std::uint64_t>(s.editor.num_states())); });
}

PyObject* edit(const Params& params, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               bool coordinates) {
    StateBlockArg block{d3plot::StateBlock::Displacement};
    std::int64_t state = 0;
    RealArray data;
    return call_method<State>(
        self, Borrow::Exclusive, params, args, nargs, kwnames,
        [&](Args& a) {
            if (coordinates) return a.get(0, state) && a.get(1, data);
            return a.get(0, block) && a.get(1, state) && a.get(2, data);
        },
        [&](State& s) -> PyObject* {
            auto r = s.editor.set_block(block.value, state, data.reals());
            if (!r) return raise(r.error());
            return none();
        });
}

PyObject* set_node_coordinates(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return edit(set_coords_params, self, args, nargs, kwnames, true);
}

PyObject* set_block(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return edit(set_block_params, self, args, nargs, kwnames, false);
}

PyObject* save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    bool durable = true;
    return call_method<State>(self, Borrow::Shared, save_params, args, nargs, kwnames,
                              [&](Args& a) { return a.get(0, durable); },
                              [&](State& s) -> PyObject* {
                                  auto r = without_gil([&] { return s.editor.save(durability_of(durable)); });
                                  if (!r) return raise(r.error());
                                  return none();
                              });
}

PyObject* write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg path;
    bool durable = true;
    return call_method<State>(self, Borrow::Shared, write_params, args, nargs, kwnames,
                              [&](Args& a) { return a.get(0, path) && a.get(1, durable); },
                              [&](State& s) -> PyObject* {
                                  auto r = without_gil([&] { return s.editor.write(path.value, durability_of(durable)); });
                                  if (!r) return raise(r.error());
                                  return none();
                              });
}

PyMethodDef methods[] = {
    set_coords_params.method_def(MORVIK_FASTCALL(set_node_coordinates)),
    set_block_params.method_def(MORVIK_FASTCALL(set_block)),
    save_params.method_def(MORVIK_FASTCALL(save)),
    write_params.method_def(MORVIK_FASTCALL(write)),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getsets[] = {
    {"num_nodes", num_nodes, readonly_setter, "Number of nodes (NUMNP).", nullptr},
    {"num_states", num_states, readonly_setter, "Number of states in the family.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ClassSpec class_spec{"D3plotEditor", editor_params.docstring(), methods, getsets, nullptr, editor_new};
PyTypeObject* type_cache = nullptr;

}  // namespace

PyTypeObject* D3plotEditorState::py_type() { return class_type(class_spec, type_cache); }
PyTypeObject* d3plot_editor_type() { return D3plotEditorState::py_type(); }

}  // namespace morvik::py
