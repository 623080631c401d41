# morvik_core_library(<target> <folder> [DEPENDS <targets>...] [SOURCES <files>...] [ALLOW <folders>...])
#
# A static library of every .cpp in src/<folder>, compiled with the core's
# strict warnings, linked to the core libraries it stands on. At configure
# time every #include "<dir>/<file>" in the folder is checked: <dir> must be
# the folder itself or a folder of one of its dependencies (directly or
# through theirs), so a layering breach fails the build before anything
# compiles. ALLOW names folders tolerated for now, each with its reason at
# the call site. No core folder may include Python.

set(MORVIK_CORE_WARNINGS -Wall -Wextra -Wno-missing-field-initializers -Wconversion -Werror)

function(morvik_core_library target folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS;SOURCES;ALLOW" ${ARGN})
  set(dir ${MORVIK_SRC}/${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.hpp)
  add_library(${target} STATIC ${sources} ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${MORVIK_SRC})
  target_compile_options(${target} PRIVATE ${MORVIK_CORE_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} Threads::Threads)

  # The folders this one may reach: its own, its dependencies' and theirs.
  set(reachable ${folder} ${ARG_ALLOW})
  foreach(dep IN LISTS ARG_DEPENDS)
    get_property(dep_reach GLOBAL PROPERTY MORVIK_REACH_${dep})
    list(APPEND reachable ${dep_reach})
  endforeach()
  list(REMOVE_DUPLICATES reachable)
  set_property(GLOBAL PROPERTY MORVIK_REACH_${target} ${reachable})

  foreach(file IN LISTS sources headers)
    morvik_include_breach(breach ${file} ${folder} "${reachable}")
    if(breach)
      message(FATAL_ERROR "${breach}")
    endif()
  endforeach()
endfunction()

# morvik_include_breach(<out> <file> <folder> <reachable folders>)
#
# Sets <out> to the first include of <file> (in src/<folder>) that breaks the
# layering, as a message, or to the empty text. Every spelling of a project
# header counts: "dir/file.hpp", <dir/file.hpp>, and paths relative to the
# including file ("../dir/file.hpp", "./file.hpp"), which are resolved first,
# so that no spelling slips a header of a higher folder past the check. A
# relative path leaving src/ is refused outright. Kept apart from
# morvik_core_library so that tests/native/layering_check.cmake can call it.
function(morvik_include_breach out file folder reachable)
  set(${out} "" PARENT_SCOPE)
  get_filename_component(file_dir ${file} DIRECTORY)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    if(line MATCHES "Python\\.h|numpy/")
      set(${out} "${file}: the core must not include Python or NumPy (${line})" PARENT_SCOPE)
      return()
    endif()
    if(NOT line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]+\\.hpp)[\">]")
      continue()
    endif()
    set(header ${CMAKE_MATCH_1})
    if(header MATCHES "^\\.\\.?/")
      get_filename_component(absolute ${header} ABSOLUTE BASE_DIR ${file_dir})
      file(RELATIVE_PATH header ${MORVIK_SRC} ${absolute})
      if(header MATCHES "^\\.\\./")
        set(${out} "${file}: ${line} leaves src/" PARENT_SCOPE)
        return()
      endif()
    endif()
    if(header MATCHES "^([a-z0-9_/]+)/[A-Za-z0-9_]+\\.hpp$")
      set(included ${CMAKE_MATCH_1})
      if(NOT included IN_LIST reachable)
        set(${out} "${file}: src/${folder} may not include ${included}/ (it stands on: ${reachable})"
            PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()
