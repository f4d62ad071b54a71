# mirelkin_layer(NAME DIR [EXCLUDE regex...])
# Makes the static library of one layer from every .cpp below DIR. Files for
# another OS (*_win.cpp on Linux, *_linux.cpp on Windows), tests and Qt
# backends (a "qt/" folder) are left out; a layer with no sources yet is an
# interface library so that dependants still link.
function(mirelkin_layer name dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_linux\\.cpp$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_win\\.cpp$")
  endif()
  list(FILTER srcs EXCLUDE REGEX "/qt/")
  foreach(rx IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
    set(${name}_KIND PUBLIC PARENT_SCOPE)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
    set(${name}_KIND INTERFACE PARENT_SCOPE)
  endif()
endfunction()

# mirelkin_add_gtest(FILE LIBS...): one test program per test file. Its
# tests carry the label of the suite they belong to: the folder below tests/
# (unit, shell, hostqt, ...), or "tools" for a build tool's own tests.
function(mirelkin_add_gtest file)
  get_filename_component(stem "${file}" NAME_WE)
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(folder "${folder}" NAME)
  set(target "${folder}_${stem}")
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${file}")
  if(rel MATCHES "^tests/([^/]+)/")
    set(label "${CMAKE_MATCH_1}")
  else()
    set(label tools)
  endif()
  add_executable(${target} "${file}")
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    MIRELKIN_CONFORMANCE_DIR="${MIRELKIN_CONFORMANCE_DIR}"
    MIRELKIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label})
endfunction()
