# Helpers shared by every folder's CMakeLists.txt.

# quorvex_library(<name> [DEPS <targets...>] [EXCLUDE <file names...>])
# Builds a static library from the .cpp/.h/.ui files of the current folder (recursively).
# The folder itself and its "inc" subfolder (when present) are public include directories.
# A folder without .cpp files yet becomes an INTERFACE library so that dependants still link.
function(quorvex_library name)
  cmake_parse_arguments(Q "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  foreach(ex ${Q_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  set(incs ${CMAKE_CURRENT_SOURCE_DIR})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/inc)
    list(APPEND incs ${CMAKE_CURRENT_SOURCE_DIR}/inc)
  endif()
  set(cpp ${srcs})
  list(FILTER cpp INCLUDE REGEX "\\.(cpp|c)$")
  if(cpp)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${incs})
    target_link_libraries(${name} PUBLIC ${Q_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${incs})
    target_link_libraries(${name} INTERFACE ${Q_DEPS})
  endif()
endfunction()

# quorvex_test(<name> SOURCES <files...> [LIBS <targets...>] [PEERS <peer,...>] [TIMEOUT <s>] [LABELS <labels>])
# One CTest entry per test executable. Tests run headless; a test that needs real peers
# (pulse, mqtt, nginx, nms) runs under scripts/with-peers.sh, which starts them on free
# loopback ports, exports where they listen and always stops them.
function(quorvex_test name)
  cmake_parse_arguments(Q "" "TIMEOUT;PEERS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE testsupport ${Q_LIBS} Qt5::Test)
  if(Q_PEERS)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-peers.sh ${Q_PEERS} -- $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${Q_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUORVEX_NO_CLOCK_SET=1;LANG=C.UTF-8;LC_ALL=C.UTF-8;QUORVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUORVEX_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(Q_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${Q_LABELS}")
  endif()
endfunction()
