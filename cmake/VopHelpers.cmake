# Helpers shared by every module's CMakeLists.txt.

# vop_module(<target> [DEPS ...]): a static library from src/*.cpp with include/ public.
function(vop_module target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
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
# with the tests, the same sources with a small replay main (cmake/FuzzReplayMain.cpp) under the
# same target name. Either way a CTest test (<label>.<name>.corpus, labels <label> and fuzz)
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
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/FuzzReplayMain.cpp)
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
