# tovanel_package(<name> [DEPS targets...] [TEST_DEPS targets...])
#
# One folder under internal/ is one package: a static library tovanel_<name>
# (alias tovanel::<name>) made of every .cpp in the folder that is not a test
# or a fuzz target. Every <x>_test.cpp goes into one test binary <name>_test;
# e2e_test.cpp goes into <name>_e2e_test, labelled e2e; <x>_fuzz.cpp files
# become libFuzzer targets when TOVANEL_FUZZ is on.
# tovanel_test_options(<target>)
#
# Test drivers are tables of cases and assertions that run once: in the
# sanitizer build they compile at -O0, where -O1 on them was close to half of
# a cold build's time. The code they test keeps the build's -O1 -g, and the
# sanitizers check both alike.
#
# Every test file also parses GoogleTest, gmock, fmt, nlohmann's JSON and the
# base headers, about a third of its front end: they are precompiled once
# (internal/testkit/precompiled.h, in tovanel_test_pch) and every test binary
# reuses that header. A reused header needs the options it was made with,
# so the owner gets the test binaries' options, and every test binary
# compiles with -pthread (most have it from their libraries; it defines
# _REENTRANT, which the header must agree on). TOVANEL_TEST_PCH=OFF turns
# it off.
function(tovanel_test_compile_options target)
  if(TOVANEL_SANITIZE)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  endif()
  if(TOVANEL_TEST_PCH)
    target_compile_options(${target} PRIVATE -pthread)
  endif()
endfunction()

function(tovanel_test_options target)
  tovanel_test_compile_options(${target})
  if(TOVANEL_TEST_PCH)
    if(NOT TARGET tovanel_test_pch)
      file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/tovanel_test_pch.cpp CONTENT "")
      add_library(tovanel_test_pch OBJECT ${PROJECT_BINARY_DIR}/generated/tovanel_test_pch.cpp)
      target_link_libraries(tovanel_test_pch PRIVATE tovanel_base GTest::gmock GTest::gtest)
      tovanel_test_compile_options(tovanel_test_pch)
      target_precompile_headers(tovanel_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/internal/testkit/precompiled.h)
    endif()
    target_precompile_headers(${target} REUSE_FROM tovanel_test_pch)
  endif()
endfunction()

function(tovanel_package name)
  cmake_parse_arguments(P "" "" "DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.S)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz)\\.cpp$")
  set(lib tovanel_${name})
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${lib} PUBLIC ${P_DEPS} Threads::Threads)
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${lib} INTERFACE ${P_DEPS} Threads::Threads)
  endif()
  add_library(tovanel::${name} ALIAS ${lib})

  if(TOVANEL_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    list(FILTER tests EXCLUDE REGEX "/e2e_test\\.cpp$")
    if(tests)
      add_executable(${name}_test ${tests})
      target_link_libraries(${name}_test PRIVATE ${lib} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
      tovanel_test_options(${name}_test)
      # __FILE__ is relative when ccache rewrites paths: tests that read files
      # beside them find their folder here.
      target_compile_definitions(${name}_test PRIVATE TOVANEL_PACKAGE_DIR="${dir}")
      add_test(NAME ${name} COMMAND ${name}_test)
      set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 600)
    endif()
    if(EXISTS ${dir}/e2e_test.cpp)
      add_executable(${name}_e2e_test ${dir}/e2e_test.cpp)
      target_link_libraries(${name}_e2e_test PRIVATE ${lib} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
      tovanel_test_options(${name}_e2e_test)
      add_test(NAME ${name}_e2e COMMAND ${name}_e2e_test)
      set_tests_properties(${name}_e2e PROPERTIES LABELS e2e TIMEOUT 600)
    endif()
  endif()

  if(TOVANEL_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/*_fuzz.cpp)
    foreach(f ${fuzzers})
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      target_link_libraries(${fname} PRIVATE ${lib} -fsanitize=fuzzer)
      set_property(GLOBAL APPEND PROPERTY TOVANEL_FUZZ_TARGETS ${fname})
    endforeach()
  endif()
endfunction()
