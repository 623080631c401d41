// The KeywordFile class: one parsed keyword file owned by a Python object.
// Its methods live in several files (reading, editing, columnar access);
// each declares its method entry here and keyword_file.cpp lists them.
#pragma once

#include <vector>

#include "file/keyword_text.hpp"
#include "python/frame.hpp"

namespace morvik::py {

struct KeywordFileState {
    KeywordText text;
    static PyTypeObject* py_type();
};

// Call after reading the file's bytes and before handing anything out:
// false, with OSError naming the file set, if the file shrank under its map
// meanwhile (mapped_file.hpp).
bool source_intact(const KeywordFileState& s);

// Method entries defined in other files (editing, columnar reads). They are
// functions, not objects, so the method table can be assembled at type
// creation without depending on the order of static initialisation.
PyMethodDef keyword_file_set_keyword_method();
PyMethodDef keyword_file_parse_schema_method();
PyMethodDef keyword_file_parse_builtin_method();
std::vector<PyMethodDef> keyword_file_python_methods();

}  // namespace morvik::py
