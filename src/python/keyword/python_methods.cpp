// KeywordFile methods written in Python (python_methods.hpp): one file's
// tables for pandas and Arrow.
#include "python/keyword/keyword_file.hpp"
#include "python/python_methods.hpp"

namespace morvik::py {
namespace {

const Params dataframe_params{
    "KeywordFile.dataframe", {{"name", "str"}}, "pandas.DataFrame",
    "`parse_builtin(name)` as a pandas DataFrame: one row per record, a column per field of the record; the "
    "rows of a table, series or repeated group of cards become one column per field whose cell holds that "
    "record's values as a NumPy array (a view, nothing copied; nested groups give lists of such arrays). "
    "Numeric columns share the read's arrays; text columns hold `str`. Needs pandas "
    "(`pip install morvik[pandas]`)."};
const Params arrow_table_params{
    "KeywordFile.arrow_table", {{"name", "str"}}, "pyarrow.Table",
    "`parse_builtin(name)` as a pyarrow Table: one row per record; the rows of a table, series or repeated "
    "group of cards become list columns built on their `.offsets` without copying the values. Numeric "
    "columns share the read's buffers; text columns are copied into Arrow strings. Needs pyarrow "
    "(`pip install morvik[arrow]`)."};

const PythonMethod dataframe_method{dataframe_params, "morvik._tables", "file_dataframe"};
const PythonMethod arrow_table_method{arrow_table_params, "morvik._tables", "file_arrow_table"};

}  // namespace

std::vector<PyMethodDef> keyword_file_python_methods() {
    return {
        python_method_def<dataframe_method>(),
        python_method_def<arrow_table_method>(),
    };
}

}  // namespace morvik::py
