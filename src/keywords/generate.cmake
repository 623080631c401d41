# The built-in keyword library: its text form (library.txt, handwritten.txt)
# becomes constant C++ tables at build time. Included from the top-level
# CMakeLists.txt after find_package(Python); sets MORVIK_KEYWORD_TABLES.
set(_kw_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/keywords)
set(_kw_out ${CMAKE_CURRENT_BINARY_DIR}/generated/keywords/library_tables.cpp)

add_custom_command(
  OUTPUT ${_kw_out}
  COMMAND ${Python_EXECUTABLE} ${_kw_dir}/generate_tables.py
          ${_kw_dir}/library.txt ${_kw_dir}/handwritten.txt ${_kw_dir}/structure.txt
          ${_kw_dir}/corrections.txt ${_kw_out}
  DEPENDS ${_kw_dir}/generate_tables.py ${_kw_dir}/library_text.py ${_kw_dir}/id_spaces.py
          ${_kw_dir}/structure_text.py ${_kw_dir}/expressions.py ${_kw_dir}/structure.txt
          ${_kw_dir}/corrections.txt
          ${_kw_dir}/library.txt ${_kw_dir}/handwritten.txt
  COMMENT "Generating the keyword library tables"
  VERBATIM)

set(MORVIK_KEYWORD_TABLES ${_kw_out})
