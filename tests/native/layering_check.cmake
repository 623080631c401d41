# The include check of cmake/layering.cmake on small files written here:
# every spelling of a header of a folder out of reach is a breach, every
# spelling of one in reach is not. Run by ctest as
#   cmake -DLAYERING=<cmake/layering.cmake> -DWORK=<scratch folder> -P layering_check.cmake
include(${LAYERING})
set(MORVIK_SRC ${WORK}/src)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${MORVIK_SRC}/results/lsda ${MORVIK_SRC}/results/d3plot ${MORVIK_SRC}/platform)

set(failures 0)
# expect(<breach or fine> <include line>): the line in src/results/lsda/probe.cpp,
# whose folder stands on platform only.
function(expect want line)
  set(file ${MORVIK_SRC}/results/lsda/probe.cpp)
  file(WRITE ${file} "// probe\n${line}\nint x;\n")
  morvik_include_breach(breach ${file} results/lsda "results/lsda;platform")
  if(want STREQUAL "breach" AND NOT breach)
    message(SEND_ERROR "not caught: ${line}")
  elseif(want STREQUAL "fine" AND breach)
    message(SEND_ERROR "wrongly refused: ${line} (${breach})")
  endif()
endfunction()

expect(breach "#include \"results/d3plot/words.hpp\"")
expect(breach "#include <results/d3plot/words.hpp>")
expect(breach "#include \"../d3plot/words.hpp\"")
expect(breach "  #  include   <../d3plot/words.hpp>")
expect(breach "#include \"../../python/frame.hpp\"")
expect(breach "#include \"../../../outside.hpp\"")
expect(breach "#include <Python.h>")
expect(fine "#include \"platform/error.hpp\"")
expect(fine "#include <platform/error.hpp>")
expect(fine "#include \"../../platform/error.hpp\"")
expect(fine "#include \"./index.hpp\"")
expect(fine "#include \"index.hpp\"")
expect(fine "#include <vector>")
expect(fine "#include <sys/stat.h>")
file(REMOVE_RECURSE ${WORK})
