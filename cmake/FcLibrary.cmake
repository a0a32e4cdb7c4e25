# fc_library(NAME DIR): a static library of every .cpp in DIR (an empty folder gets an interface library).
function(fc_library name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  # Sanitizer and fuzz builds make only what their targets link.
  set(exclude "")
  if(FC_SANITIZE OR FC_FUZZ)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  if(srcs)
    add_library(${name} STATIC ${exclude} ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/${dir})
    # A folder's sources compiled a few to a unit parse the shared headers and instantiate the shared
    # templates once for all of them: the libraries build in less than half the time.
    if(FC_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${FC_UNITY_BATCH})
    endif()
    set_property(GLOBAL APPEND PROPERTY FC_LIBRARIES ${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/${dir})
  endif()
endfunction()

# fc_link(NAME DEPS...): link a target whichever kind the library came out as.
function(fc_link name)
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# fc_one_unit_checks(): a test per library that parses all its sources as one unit, with the library's own
# flags (cmake/CheckOneUnit.cmake), so a name two of its files both define fails whichever batches they fall in.
# A library the build already compiles as one unit is not parsed again; its sources are still read for what
# would carry into the next file.
function(fc_one_unit_checks)
  get_property(libraries GLOBAL PROPERTY FC_LIBRARIES)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  string(APPEND flags " ${CMAKE_CXX${CMAKE_CXX_STANDARD}_STANDARD_COMPILE_OPTION}")
  foreach(name ${libraries})
    get_target_property(srcs ${name} SOURCES)
    list(LENGTH srcs count)
    set(parse ON)
    if(FC_UNITY AND (FC_UNITY_BATCH EQUAL 0 OR count LESS_EQUAL FC_UNITY_BATCH))
      set(parse OFF)
    endif()
    set(settings ${CMAKE_BINARY_DIR}/one_unit/${name}.cmake)
    file(GENERATE OUTPUT ${settings} CONTENT "set(LIBRARY ${name})
set(PARSE ${parse})
set(SOURCE_DIR [==[${CMAKE_SOURCE_DIR}]==])
set(COMPILER [==[${CMAKE_CXX_COMPILER}]==])
set(FLAGS [==[${flags}]==])
set(SOURCES [==[$<TARGET_PROPERTY:${name},SOURCES>]==])
set(INCLUDES [==[$<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>]==])
set(IMPLICIT_INCLUDES [==[${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}]==])
set(DEFINITIONS [==[$<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>]==])
set(OPTIONS [==[$<TARGET_PROPERTY:${name},COMPILE_OPTIONS>]==])
")
    add_test(NAME OneUnit.${name} COMMAND ${CMAKE_COMMAND} -DSETTINGS=${settings}
      -P ${CMAKE_SOURCE_DIR}/cmake/CheckOneUnit.cmake)
    # The parses take longest: started first, they do not hold up the end of a parallel run.
    set_tests_properties(OneUnit.${name} PROPERTIES LABELS one-unit COST ${count})
  endforeach()
endfunction()
