// The `_morvik` module: multi-phase initialisation and the one ordered table
// of what it registers. The order of attributes is part of the interface, so
// every class and function is added here, in its place, and nowhere else.
#include "python/frame.hpp"
#include "python/registry.hpp"

namespace morvik::py {
namespace {

struct ModuleItem {
    const char* name;
    PyTypeObject* (*make_type)();  // a class, or
    PyMethodDef* function;         // a module function
};

const ModuleItem kItems[] = {
    // 1-2: include tree
    {"IncludeNode", &include_node_type, nullptr},
    {"parse_include_tree", nullptr, &parse_include_tree_def},
    // 3-5: keyword files and the columnar writer
    {"KeywordFile", &keyword_file_type, nullptr},
    {"parse_keyword_file", nullptr, &parse_keyword_file_def},
    {"write_keyword", nullptr, &write_keyword_def},
    // 6-13: binout, d3plot and their writers/editors
    {"Binout", &binout_type, nullptr},
    {"parse_binout", nullptr, &parse_binout_def},
    {"D3plot", &d3plot_type, nullptr},
    {"open_d3plot", nullptr, &open_d3plot_def},
    {"D3plotWriter", &d3plot_writer_type, nullptr},
    {"D3plotEditor", &d3plot_editor_type, nullptr},
    {"IntforWriter", &intfor_writer_type, nullptr},
    {"BinoutEditor", &binout_editor_type, nullptr},
    // 14-16: d3plot enums
    {"StateBlock", &state_block_type, nullptr},
    {"InterfaceField", &interface_field_type, nullptr},
    {"FsiforField", &fsifor_field_type, nullptr},
    // 17-22: validation
    {"Rule", &rule_type, nullptr},
    {"Predicate", &predicate_type, nullptr},
    {"Finding", &finding_type, nullptr},
    {"Report", &report_type, nullptr},
    {"Cmp", &cmp_type, nullptr},
    {"Severity", &severity_type, nullptr},
    // 23-28: deck and workspace
    {"Deck", &deck_type, nullptr},
    {"Entity", &entity_type, nullptr},
    {"Keyword", &keyword_type, nullptr},
    {"File", &file_type, nullptr},
    {"parse_deck", nullptr, &parse_deck_def},
    {"Workspace", &workspace_type, nullptr},
    // signal processing and injury criteria
    {"resultant", nullptr, &resultant_def},
    {"hic", nullptr, &hic_def},
    {"hic15", nullptr, &hic15_def},
    {"hic36", nullptr, &hic36_def},
    {"clip", nullptr, &clip_def},
    {"severity_index", nullptr, &severity_index_def},
    {"bric", nullptr, &bric_def},
    {"ubric", nullptr, &ubric_def},
    {"vc", nullptr, &vc_def},
    {"nij", nullptr, &nij_def},
    {"nic", nullptr, &nic_def},
    {"tibia_index", nullptr, &tibia_index_def},
    {"cfc", nullptr, &cfc_def},
    {"filtfilt", nullptr, &filtfilt_def},
    {"butterworth", nullptr, &butterworth_def},
    {"integrate", nullptr, &integrate_def},
    {"differentiate", nullptr, &differentiate_def},
    {"decimate", nullptr, &decimate_def},
    {"resample_linear", nullptr, &resample_linear_def},
};

int add_item(PyObject* module, const ModuleItem& item) {
    if (item.make_type) {
        PyTypeObject* type = item.make_type();
        if (!type) return -1;
        return PyModule_AddObjectRef(module, item.name, reinterpret_cast<PyObject*>(type));
    }
    Ref modname = Ref::steal(PyModule_GetNameObject(module));
    if (!modname) return -1;
    // The definition is static: the function object keeps pointing at it.
    Ref fn = Ref::steal(PyCFunction_NewEx(item.function, module, modname.get()));
    if (!fn) return -1;
    return PyModule_AddObjectRef(module, item.name, fn.get());
}

int fill_module(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "expected a module object to initialise");
        return -1;
    }
    if (!Params::check_all()) return -1;
    for (const ModuleItem& item : kItems)
        if (add_item(module, item) < 0) return -1;
    // Not one of the listed items, so it comes after all of them; users need
    // it to catch broken-invariant failures explicitly.
    PyObject* failure = internal_failure_type();
    if (!failure) return -1;
    if (PyModule_AddObjectRef(module, "InternalFailure", failure) < 0) return -1;
    // Private helpers of the morvik package, after everything listed.
    if (add_item(module, {"_library_entry", nullptr, &library_entry_def}) < 0) return -1;
    if (add_item(module, {"_library_names", nullptr, &library_names_def}) < 0) return -1;
    if (add_item(module, {"_table_groups", nullptr, &table_groups_def}) < 0) return -1;
    if (add_item(module, {"_include_walk", nullptr, &include_walk_def}) < 0) return -1;
    if (add_item(module, {"_locate_field", nullptr, &locate_field_def}) < 0) return -1;
    if (add_item(module, {"_block_references", nullptr, &block_references_def}) < 0) return -1;
    if (add_item(module, {"_block_cards", nullptr, &block_cards_def}) < 0) return -1;
    if (add_item(module, {"_write_rows", nullptr, &write_rows_def}) < 0) return -1;
    if (add_item(module, {"_unpickle", nullptr, &unpickle_def}) < 0) return -1;
    if (add_item(module, {"_deck_files", nullptr, &deck_files_def}) < 0) return -1;
    if (add_item(module, {"_d3plot_array_docs", nullptr, &d3plot_array_docs_def}) < 0) return -1;
    return add_item(module, {"_signatures", nullptr, &signatures_def});
}

// Making the classes builds names in C++ strings: guarded, so that a failure
// is an exception of the import rather than an end of the process.
int module_exec(PyObject* module) {
    int status = -1;
    guarded([&]() -> PyObject* {
        status = fill_module(module);
        return nullptr;
    });
    return status;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_morvik",
    "High-performance LS-DYNA keyword file include tree parser.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace morvik::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__morvik() {
    return PyModuleDef_Init(&morvik::py::module_def);
}
