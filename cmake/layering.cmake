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
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      if(line MATCHES "Python\\.h|numpy/")
        message(FATAL_ERROR "${file}: the core must not include Python or NumPy (${line})")
      endif()
      if(line MATCHES "#[ \t]*include[ \t]*\"([a-z_/]+)/[A-Za-z0-9_]+\\.hpp\"")
        set(included ${CMAKE_MATCH_1})
        if(NOT included IN_LIST reachable)
          message(FATAL_ERROR "${file}: src/${folder} may not include ${included}/ "
                              "(it stands on: ${reachable})")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
