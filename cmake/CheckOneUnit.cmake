# Run as a test (cmake -DSETTINGS=<library>.cmake -P CheckOneUnit.cmake, the settings written by
# fc_one_unit_checks). A library compiles its sources a few to a unit, and where the batches fall moves as
# files come and go: two files' local names that share no batch today stop the build once they do. So all the
# library's sources go into one unit here, in the build's order, and are parsed (no code is made). What no
# compiler error shows is read from the sources: a namespace-scope using-directive (other than of fc) and a
# macro left defined, both of which carry into the files after them.
include(${SETTINGS})
# The library's sources as the build lists them, less the unit files (.cxx) a unity build adds.
list(FILTER SOURCES INCLUDE REGEX "\\.cpp$")

set(found "")
foreach(src ${SOURCES})
  file(RELATIVE_PATH rel ${SOURCE_DIR} ${src})
  file(STRINGS ${src} lines REGEX "^using[ \t]+namespace[ \t]")
  foreach(line ${lines})
    if(NOT line MATCHES "^using[ \t]+namespace[ \t]+fc[ \t]*;")
      string(APPEND found "  ${rel}: ${line}\n")
    endif()
  endforeach()
  file(STRINGS ${src} defines REGEX "^[ \t]*#[ \t]*define[ \t]+[A-Za-z_][A-Za-z_0-9]*")
  foreach(line ${defines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*define[ \t]+([A-Za-z_][A-Za-z_0-9]*).*" "\\1" macro "${line}")
    file(STRINGS ${src} undef REGEX "^[ \t]*#[ \t]*undef[ \t]+${macro}[ \t]*$")
    if(NOT undef)
      string(APPEND found "  ${rel}: #define ${macro} with no #undef\n")
    endif()
  endforeach()
endforeach()
if(found)
  message(NOTICE "${found}")
  message(FATAL_ERROR "Library ${LIBRARY}: the lines above carry into the next file of a unit. Name what the "
    "file uses through its namespace (or put the using-directive inside a function), and #undef a file's "
    "macros after their last use.")
endif()

if(NOT PARSE)
  return()
endif()

set(unit "")
foreach(src ${SOURCES})
  string(APPEND unit "#include \"${src}\"\n")
endforeach()
get_filename_component(out_dir ${SETTINGS} DIRECTORY)
set(unit_file ${out_dir}/${LIBRARY}.cpp)
file(WRITE ${unit_file} "${unit}")
# The build passes the folders of other packages as system folders, whose headers it does not warn about.
set(include_flags "")
list(REMOVE_DUPLICATES INCLUDES)
list(REMOVE_ITEM INCLUDES ${IMPLICIT_INCLUDES})
foreach(dir ${INCLUDES})
  string(FIND "${dir}/" "${SOURCE_DIR}/" at)
  if(at EQUAL 0)
    list(APPEND include_flags "-I${dir}")
  else()
    list(APPEND include_flags -isystem "${dir}")
  endif()
endforeach()
list(TRANSFORM DEFINITIONS PREPEND "-D")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(
  COMMAND ${COMPILER} ${flags} ${OPTIONS} ${DEFINITIONS} ${include_flags} -Werror -fsyntax-only ${unit_file}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(NOTICE "${out}")
  message(FATAL_ERROR "Library ${LIBRARY}: its sources do not compile as one unit, so some batching of them "
    "would fail. Most likely two files define the same local name (an anonymous-namespace or static "
    "function, constant or type): give one of them a name of its own, or share one definition through a "
    "header.")
endif()
