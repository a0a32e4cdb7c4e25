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
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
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
