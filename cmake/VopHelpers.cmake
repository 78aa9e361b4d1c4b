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
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} vop_test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${exe} PRIVATE
    VOP_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VOP_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VOP_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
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

# vop_fuzzer(<name> SOURCES ... DEPS ...): a libFuzzer target, built only with VOP_FUZZ and clang.
function(vop_fuzzer name)
  if(NOT VOP_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
