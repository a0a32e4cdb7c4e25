# Run as a test (cmake -DSOURCE_DIR=... -P CheckIncludeLayering.cmake): each room sees only the headers of the
# rooms it links, through its include path, so the layering holds as long as no include climbs out of its own
# folder by a relative path. This finds any that does.
file(GLOB_RECURSE sources
  ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cpp
  ${SOURCE_DIR}/foundation/*.h ${SOURCE_DIR}/foundation/*.cpp
  ${SOURCE_DIR}/records/*.h ${SOURCE_DIR}/records/*.cpp
  ${SOURCE_DIR}/analytics_records/*.h ${SOURCE_DIR}/analytics_records/*.cpp
  ${SOURCE_DIR}/streaming_server/*.h ${SOURCE_DIR}/streaming_server/*.cpp
  ${SOURCE_DIR}/control_server/*.h ${SOURCE_DIR}/control_server/*.cpp
  ${SOURCE_DIR}/apps/*.h ${SOURCE_DIR}/apps/*.cpp
  ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.cpp
  ${SOURCE_DIR}/tests/*.h ${SOURCE_DIR}/tests/*.cpp
  ${SOURCE_DIR}/bench/*.h ${SOURCE_DIR}/bench/*.cpp
  ${SOURCE_DIR}/fuzz/*.h ${SOURCE_DIR}/fuzz/*.cpp)
set(found "")
foreach(src ${sources})
  file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"\\.\\./")
  foreach(line ${lines})
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${src})
    string(APPEND found "  ${rel}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "Includes that reach into another folder by a relative path (name the header and link "
    "the room that holds it; a room below may not use one above):\n${found}")
endif()
