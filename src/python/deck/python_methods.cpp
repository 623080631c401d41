// Deck methods written in Python (python_methods.hpp): its tables for pandas
// and Arrow, its mesh for PyVista and its Jupyter view.
#include "python/deck/deck.hpp"
#include "python/python_methods.hpp"

namespace morvik::py {
namespace {

const Params dataframe_params{
    "Deck.dataframe", {{"name", "str"}}, "pandas.DataFrame",
    "`table(name)` as a pandas DataFrame: one row per record, a column per field of the record; the rows of "
    "a table, series or repeated group of cards become one column per field whose cell holds that record's "
    "values as a NumPy array (a view of the column `table` read, nothing copied; nested groups give lists "
    "of such arrays). Numeric columns share `table`'s arrays; text columns hold `str`. Needs pandas "
    "(`pip install morvik[pandas]`)."};
const Params arrow_table_params{
    "Deck.arrow_table", {{"name", "str"}}, "pyarrow.Table",
    "`table(name)` as a pyarrow Table: one row per record; the rows of a table, series or repeated group "
    "of cards become list columns built on their `.offsets` without copying the values. Numeric columns "
    "share `table`'s buffers; text columns are copied into Arrow strings. Needs pyarrow "
    "(`pip install morvik[arrow]`)."};
const Params mesh_params{
    "Deck.mesh", {}, "pyvista.UnstructuredGrid",
    "The deck's mesh as a pyvista UnstructuredGrid: the points of every *NODE and a cell for every element "
    "of *ELEMENT_SOLID, *ELEMENT_TSHELL, *ELEMENT_BEAM and *ELEMENT_SHELL (and their option forms), with "
    "node, element and part ids shifted by their file's *INCLUDE_TRANSFORM offsets; cells in that order of "
    "classes (the d3plot's), within a class the plain keyword's records and then each option form's, in deck "
    "order. A shell whose fourth node is blank or repeats the third is a triangle. Cell data: `part_id` and "
    "`element_id`; point data: `node_id`. Raises `ValueError` for an element whose node no *NODE defines and "
    "for a node id defined twice. Needs pyvista (`pip install morvik[vtk]`)."};
const Params repr_html_params{"Deck._repr_html_", {}, "str",
                              "The deck as an HTML table for Jupyter: its files with their sizes, keyword "
                              "counts and definitions per kind."};

const PythonMethod dataframe_method{dataframe_params, "morvik._tables", "deck_dataframe"};
const PythonMethod arrow_table_method{arrow_table_params, "morvik._tables", "deck_arrow_table"};
const PythonMethod mesh_method{mesh_params, "morvik._meshes", "deck_mesh"};
const PythonMethod repr_html_method{repr_html_params, "morvik._views", "deck_html"};

}  // namespace

std::vector<PyMethodDef> deck_python_methods() {
    return {
        python_method_def<dataframe_method>(),
        python_method_def<arrow_table_method>(),
        python_method_def<mesh_method>(),
        python_method_def<repr_html_method>(),
    };
}

}  // namespace morvik::py
