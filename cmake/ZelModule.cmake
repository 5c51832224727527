# zel_test_code(<target>): code that only tests run (test programs, their
# support, the testing libraries). Without ZEL_OPTIMIZE_TESTS it is compiled
# without optimisation: in an optimised tree that checks the product as it
# ships, the test files are most of the compile and their own speed matters
# little. Fortified libc calls need optimisation, so they go with it.
function(zel_test_code target)
  if(NOT ZEL_OPTIMIZE_TESTS)
    target_compile_options(${target} PRIVATE -O0 -U_FORTIFY_SOURCE)
  endif()
endfunction()

# zel_add_tests(<name> LABEL <unit|integration|ui> SOURCES ... [LIBS ...] [TIMEOUT s])
# One test program per module and label; each GoogleTest case becomes a CTest test.
function(zel_add_tests name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ZEL_BUILD_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  zel_test_code(${name})
  if(ZEL_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  endif()
  if(NOT ZEL_TEST_LINE_TABLES)
    # GoogleTest names a failed check's file and line itself, and the code
    # under test (libraries, test support) keeps its line tables for the
    # sanitizers' traces; the test files' own cost a fifth of their compile.
    target_compile_options(${name} PRIVATE -g0)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main PlatformLibraryExit)
  if(ZEL_PRECOMPILE_TESTS)
    target_precompile_headers(${name} REUSE_FROM ZelTestHeaders)
    target_compile_options(${name} PRIVATE ${ZEL_TEST_HEADER_OPTIONS})
  endif()
  if(T_LABEL STREQUAL "ui" AND TARGET FanUI.LeakSuppressions)
    target_link_libraries(${name} PRIVATE FanUI.LeakSuppressions)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    TEST_PREFIX "${name}.")
endfunction()

# zel_add_benchmark(<name> SOURCES ... [LIBS ...]): built with the project, never run by ctest.
function(zel_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ZEL_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/benchmarks")
endfunction()

# zel_add_fuzzer(<name> SOURCES ... [LIBS ...]): a libFuzzer target, built only
# in the clang fuzz tree (scripts/fuzz.sh) and run there for a bounded time.
function(zel_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ZEL_BUILD_FUZZERS)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzzers")
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

# zel_area(<Module> <Area> [DEPS targets...] [ONE_PROGRAM_PER_FILE labels...])
# One area folder of a module, built as the library <Module><Area> from the
# folder's *.cpp (a main.cpp there is a program's, never the library's). The
# area's name, not its folder's, names the library and the test programs
# (<Module>.<Area>.<Label>Tests), so an area may move without renaming either.
# Tests: tests/*Tests.cpp are unit tests, tests/integration/*Tests.cpp run
# against real peers and tests/ui/*Tests.cpp need Qt widgets (offscreen or
# Xvfb); one program per label (<Module>.<Area>.UnitTests, IntegrationTests,
# UITests), so that a unity build parses the area's headers once for all its
# files; a label named in ONE_PROGRAM_PER_FILE has a program per file
# (<Module>.<Area>.<File>) instead, for files that set up the whole program
# (a global test environment). tests/support/*.cpp is shared by all of them
# (the library <Module>.<Area>.TestSupport, built only with the tests). Only
# the test programs link PlatformTesting, never the area library. The
# module's umbrella target collects its areas from the global property
# ZEL_<MODULE>_AREAS.
function(zel_area module area)
  cmake_parse_arguments(A "" "" "DEPS;ONE_PROGRAM_PER_FILE" ${ARGN})
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}")
  set(lib ${module}${area})
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${lib} ${sources})
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${lib} PUBLIC PlatformLog PlatformRuntime PlatformFoundation ${A_DEPS})
  string(TOUPPER ${module} upper)
  set_property(GLOBAL APPEND PROPERTY ZEL_${upper}_AREAS ${lib})

  file(GLOB support CONFIGURE_DEPENDS "${dir}/tests/support/*.cpp")
  file(GLOB unit CONFIGURE_DEPENDS "${dir}/tests/*Tests.cpp")
  file(GLOB integration CONFIGURE_DEPENDS "${dir}/tests/integration/*Tests.cpp")
  file(GLOB ui CONFIGURE_DEPENDS "${dir}/tests/ui/*Tests.cpp")
  # Support code is compiled once for all of the area's test programs.
  set(support_lib "")
  if(support AND ZEL_BUILD_TESTS)
    set(support_lib ${module}.${area}.TestSupport)
    add_library(${support_lib} STATIC ${support})
    zel_test_code(${support_lib})
    if(ZEL_UNITY_TESTS)
      set_target_properties(${support_lib} PROPERTIES UNITY_BUILD ON)
    endif()
    target_link_libraries(${support_lib} PUBLIC ${lib} PlatformTesting GTest::gmock GTest::gtest)
  endif()
  set(program_unit UnitTests)
  set(program_integration IntegrationTests)
  set(program_ui UITests)
  foreach(label unit integration ui)
    if(NOT ${label})
      continue()
    endif()
    if(label IN_LIST A_ONE_PROGRAM_PER_FILE)
      foreach(test_file ${${label}})
        get_filename_component(stem ${test_file} NAME_WE)
        zel_add_tests(${module}.${area}.${stem} LABEL ${label} SOURCES ${test_file}
          LIBS ${support_lib} ${lib} PlatformTesting TIMEOUT 300)
      endforeach()
    else()
      zel_add_tests(${module}.${area}.${program_${label}} LABEL ${label} SOURCES ${${label}}
        LIBS ${support_lib} ${lib} PlatformTesting TIMEOUT 300)
    endif()
  endforeach()
endfunction()

# zel_area_folders(<Module> [folders...]): joins every folder below the
# module's (or below the named top folders alone) that has a CMakeLists.txt,
# at any depth (a layer folder such as ZelApp/Views only groups its areas; an
# area may hold another, such as a view's Model), and gathers the areas into
# the INTERFACE target <Module>. An area's own CMakeLists.txt never adds its
# subfolders itself.
macro(zel_area_folders module)
  set(_zel_area_lists "")
  if(${ARGC} GREATER 1)
    foreach(_zel_top ${ARGN})
      file(GLOB_RECURSE _zel_top_lists CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${_zel_top}/CMakeLists.txt")
      list(APPEND _zel_area_lists ${_zel_top_lists})
    endforeach()
  else()
    file(GLOB_RECURSE _zel_area_lists CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  endif()
  list(SORT _zel_area_lists)
  foreach(_zel_area_list ${_zel_area_lists})
    get_filename_component(_zel_area_dir "${_zel_area_list}" DIRECTORY)
    add_subdirectory(${_zel_area_dir})
  endforeach()
  string(TOUPPER ${module} _zel_upper)
  get_property(_zel_areas GLOBAL PROPERTY ZEL_${_zel_upper}_AREAS)
  add_library(${module} INTERFACE)
  target_link_libraries(${module} INTERFACE ${_zel_areas})
endmacro()

# zel_gallery_states(<function> [LIBS targets...] [SOURCES files...])
# Adds a module's view states to the gallery program (zel-gallery): the
# program calls `void <function>(zel::Gallery&)`, found in LIBS or SOURCES.
# SOURCES are built once, as the static library <function>, which the
# module's view tests link to reuse the states.
function(zel_gallery_states function)
  cmake_parse_arguments(G "" "" "LIBS;SOURCES" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ZEL_GALLERY_FUNCTIONS ${function})
  if(G_SOURCES)
    add_library(${function} STATIC ${G_SOURCES})
    target_link_libraries(${function} PUBLIC FanUI ${G_LIBS})
    set_target_properties(${function} PROPERTIES AUTOMOC ON)
    set_property(GLOBAL APPEND PROPERTY ZEL_GALLERY_LIBS ${function})
  else()
    set_property(GLOBAL APPEND PROPERTY ZEL_GALLERY_LIBS ${G_LIBS})
  endif()
endfunction()

# Made once every module has registered its states (deferred to the end of
# the top-level directory by the module that owns the gallery).
function(zel_add_gallery_program main)
  get_property(functions GLOBAL PROPERTY ZEL_GALLERY_FUNCTIONS)
  get_property(libs GLOBAL PROPERTY ZEL_GALLERY_LIBS)
  set(code "// Generated by zel_add_gallery_program.\nnamespace zel { class Gallery; }\n")
  foreach(f ${functions})
    string(APPEND code "void ${f}(zel::Gallery&);\n")
  endforeach()
  string(APPEND code "void registerAllGalleryStates(zel::Gallery& gallery) {\n")
  foreach(f ${functions})
    string(APPEND code "    ${f}(gallery);\n")
  endforeach()
  string(APPEND code "}\n")
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/gallery/GalleryStates.cpp" CONTENT "${code}")
  add_executable(zel-gallery ${main} "${CMAKE_BINARY_DIR}/gallery/GalleryStates.cpp")
  target_link_libraries(zel-gallery PRIVATE FanUI ${libs})
  set_target_properties(zel-gallery PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/gallery")
  # The same states, walked as a screen reader meets them.
  zel_add_tests(FanUI.GalleryAccessibilityTests LABEL ui
    SOURCES "${PROJECT_SOURCE_DIR}/FanUI/gallery/tests/GalleryAccessibilityTests.cpp"
            "${CMAKE_BINARY_DIR}/gallery/GalleryStates.cpp"
    LIBS FanUI ${libs} TIMEOUT 600)
endfunction()

# zel_test_precompiled_headers(): with ZEL_PRECOMPILE_TESTS, the headers
# most test programs read (the standard library's, GoogleTest's and JSON's)
# are compiled once, by a small program whose result every test program
# reuses. Only the test programs: a tree that compiles the product's files
# each alone (the test command's GCC tree, a user's build) still fails on one
# lacking an include. Qt's
# headers are left out: the programs that draw differ in how they see Qt's
# keywords. The headers are built with no definitions of their own (a
# program may add its own, never lack one the headers were built with); the
# headers and every test program are compiled multi-threaded and
# position-independent as a library is (the programs that use Qt must be,
# and the headers can be read only by programs compiled as they were).
set(ZEL_TEST_HEADER_OPTIONS -fPIC -pthread)
function(zel_test_precompiled_headers)
  set(main "${CMAKE_BINARY_DIR}/ZelTestHeaders.cpp")
  file(WRITE "${main}" "int main() { return 0; }\n")
  add_executable(ZelTestHeaders EXCLUDE_FROM_ALL "${main}")
  target_link_libraries(ZelTestHeaders PRIVATE GTest::gmock GTest::gtest nlohmann_json::nlohmann_json)
  target_precompile_headers(ZelTestHeaders PRIVATE
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdlib> <cstring> <deque>
    <filesystem> <fstream> <functional> <future> <limits> <map> <memory> <mutex> <optional>
    <set> <sstream> <stdexcept> <string> <string_view> <thread> <utility> <variant> <vector>
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
  target_compile_options(ZelTestHeaders PRIVATE ${ZEL_TEST_HEADER_OPTIONS})
  zel_test_code(ZelTestHeaders)
  if(NOT ZEL_TEST_LINE_TABLES)
    target_compile_options(ZelTestHeaders PRIVATE -g0)
  endif()
endfunction()
