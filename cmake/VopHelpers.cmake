# Helpers shared by every module's CMakeLists.txt.

# The headers precompiled for the modules' libraries (VOP_PRECOMPILED_HEADERS): the standard
# library's headers that most of their files include; the test programs' header adds GoogleTest.
set(VOP_LIBRARY_PCH_HEADERS <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream>
    <functional> <map> <memory> <mutex> <optional> <sstream> <string> <thread> <unordered_map> <vector>)

# vop_precompiled_header_owners(): with VOP_PRECOMPILED_HEADERS, the two targets that make the
# precompiled headers, vop_library_pch and vop_test_pch. A header is only used with the flags it
# was made with (position-independent code for libraries or executables, optimisation, sanitizers),
# so each owner compiles as its users do: vop_library_pch as a module's library, vop_test_pch as a
# test program's code (vop_test_code), linking GoogleTest for its definitions.
function(vop_precompiled_header_owners)
  if(NOT VOP_PRECOMPILED_HEADERS)
    return()
  endif()
  add_library(vop_library_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/PrecompiledHeader.cpp)
  target_precompile_headers(vop_library_pch PRIVATE ${VOP_LIBRARY_PCH_HEADERS})
  if(VOP_TESTS)
    add_library(vop_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/PrecompiledHeader.cpp)
    # Compiled as an executable's code.
    set_target_properties(vop_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(vop_test_pch PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    vop_test_code(vop_test_pch)
    target_link_libraries(vop_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(vop_test_pch PRIVATE <gtest/gtest.h> ${VOP_LIBRARY_PCH_HEADERS})
  endif()
endfunction()

# vop_precompiled_headers(<target> library|test): <target>'s files compile with the precompiled
# header of the modules' libraries or of the test programs (VOP_PRECOMPILED_HEADERS).
function(vop_precompiled_headers target kind)
  if(VOP_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM vop_${kind}_pch)
  endif()
endfunction()

# vop_module(<target> [DEPS ...]): a static library from src/*.cpp with include/ public.
function(vop_module target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  vop_precompiled_headers(${target} library)
endfunction()

# vop_test_code(<target>): compile a test program's own code without optimisation in sanitized
# builds. The code under test keeps the sanitizers' -O1; the test code is a third of the build, and
# unoptimised it compiles in about half the time.
function(vop_test_code target)
  if(VOP_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# vop_tests(<label> SOURCES ... DEPS ...): one GoogleTest program per module, labelled, with the
# shared test support (vop_test_support: its headers and a temporary HOME for the program).
function(vop_tests label)
  if(NOT VOP_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  # The temporary HOME comes with vop_test_support; a source list naming TestHome.cpp itself keeps working.
  list(FILTER ARG_SOURCES EXCLUDE REGEX "(^|/)TestHome\\.cpp$")
  set(exe ${label}_tests)
  add_executable(${exe} ${ARG_SOURCES})
  vop_test_code(${exe})
  vop_precompiled_headers(${exe} test)
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} vop_test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${exe} PRIVATE
    VOP_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VOP_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VOP_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
  # The module's label, for the corpus replay tests of its fuzz targets (vop_fuzzer).
  set_property(DIRECTORY PROPERTY VOP_TEST_LABEL ${label})
endfunction()

# vop_benchmark(<name> SOURCES ... DEPS ...): a Google Benchmark program (not run by ctest).
function(vop_benchmark name)
  if(NOT VOP_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# vop_fuzzer(<name> SOURCES ... DEPS ... [CORPUS <folder>] [LABEL <label>]): a fuzz target over
# LLVMFuzzerTestOneInput. With VOP_FUZZ (clang) it is a libFuzzer program for searching; otherwise,
# with the tests, the same sources with a small replay main (cmake/FuzzReplayMain.cpp, compiled
# once into vop_fuzz_replay_main) under the same target name. Either way a CTest test (<label>.<name>.corpus, labels <label> and fuzz)
# replays the committed seed corpus: by default tests/fuzz/corpus/<name>/ of the calling module,
# where every crashing or slow input found by searching is also kept. The label defaults to the
# module's test label (vop_tests), else the module folder's name.
function(vop_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  endif()
  if(NOT ARG_LABEL)
    get_property(ARG_LABEL DIRECTORY PROPERTY VOP_TEST_LABEL)
  endif()
  if(NOT ARG_LABEL)
    get_filename_component(ARG_LABEL ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  if(VOP_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    # libFuzzer runs each named file once; -runs=0 keeps it from searching.
    set(replay_args -runs=0)
  elseif(VOP_TESTS)
    # The replay main is compiled once for every fuzz target (vop_fuzz_replay_main).
    if(NOT TARGET vop_fuzz_replay_main)
      message(FATAL_ERROR "vop_fuzzer(${name}): vop_fuzz_replay_main is made before the modules")
    endif()
    add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:vop_fuzz_replay_main>)
    set(replay_args)
  else()
    return()
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  # The kernel's test support (support/FuzzInputFile.h: the input as a file).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/shared/kernel/tests)
  if(VOP_TESTS)
    add_test(NAME ${ARG_LABEL}.${name}.corpus COMMAND ${name} ${replay_args} ${ARG_CORPUS})
    set_tests_properties(${ARG_LABEL}.${name}.corpus PROPERTIES LABELS "${ARG_LABEL};fuzz" TIMEOUT 300)
  endif()
endfunction()

# A command-line tool of the project: VOP_VERSION (the project's version) for its --version, and
# installed into bin/ with the release build (component "tools").
function(vop_tool target)
  target_compile_definitions(${target} PRIVATE VOP_VERSION="${PROJECT_VERSION}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endfunction()
