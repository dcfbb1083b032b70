# tovanel_package(<name> [HEAVY] [BATCH n] [ALONE sources...] [DEPS targets...] [TEST_DEPS targets...])
#
# One folder under internal/ is one package: a static library tovanel_<name>
# (alias tovanel::<name>) made of every .cpp in the folder that is not a test
# or a fuzz target. Every <x>_test.cpp goes into one test binary <name>_test;
# e2e_test.cpp goes into <name>_e2e_test, labelled e2e; <x>_fuzz.cpp files
# become libFuzzer targets when TOVANEL_FUZZ is on. HEAVY puts the library's
# and the test binary's compiles in the tovanel_heavy pool (TOVANEL_HEAVY_JOBS
# in the top CMakeLists.txt), for packages whose batches need over 2 GiB.
# BATCH sets the library's sources per unity batch, for a package whose
# sources are each heavy enough that one batch of them would take over
# 3 GiB and be the longest step of the build. ALONE names sources that
# compile on their own, outside every batch: each instantiates so much that
# batching it with its neighbours only makes one step as long as all of them
# (the cloud relay's WebSocket sessions).
#
# A feature folder of a package (internal/stage/patch, say: a library of
# its own on the package's core) is a package here too, with a test binary
# of its own (stage_patch_test): a change to a feature's header rebuilds the
# tests of the folders that include it, not batches that mix every folder's
# tests. TEST_DEPS lists what its tests use beyond DEPS (the test kit, the
# simulator, a folder above whose wiring a test drives); scripts/deps.py
# checks every include against them.
# tovanel_test_options(<target>)
#
# Test drivers are tables of cases and assertions that run once: in the
# sanitizer build they compile at -O0, where -O1 on them was close to half of
# a cold build's time. The code they test keeps the build's -O1 and every
# check. The drivers' own code leaves out the undefined-behaviour checks on
# null, alignment, object size and dynamic type: they were over a quarter of
# a driver's compile, and the code under test, which they would guard, keeps
# them (AddressSanitizer stops a driver's own null or out-of-object access).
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
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0> -fno-sanitize=null,alignment,object-size,vptr)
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

# tovanel_library_pch(<target>)
#
# Library objects parse the standard library, fmt and the error and text
# headers of base too, a tenth to a half of a small file's compile: in a GCC
# build they are precompiled once (internal/base/precompiled.h, in
# tovanel_lib_pch) and every package library but base reuses that header.
# The owner has the libraries' options and base's usage requirements, and
# every library compiles with -pthread (as the test binaries do), so the
# header is accepted everywhere; -Winvalid-pch would say if it were not.
# The fuzz targets' clang build reuses it the same way (its libraries'
# batches: about 7 % of their CPU, most in the small ones); the lock proof
# makes a header of its own each run.
# TOVANEL_LIB_PCH=OFF turns it off.
function(tovanel_library_pch target)
  if(NOT TOVANEL_LIB_PCH OR target STREQUAL "tovanel_base")
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT (TOVANEL_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    return()
  endif()
  if(NOT TARGET tovanel_lib_pch)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/tovanel_lib_pch.cpp CONTENT "")
    add_library(tovanel_lib_pch OBJECT ${PROJECT_BINARY_DIR}/generated/tovanel_lib_pch.cpp)
    target_link_libraries(tovanel_lib_pch PRIVATE tovanel_base)
    target_compile_options(tovanel_lib_pch PRIVATE -pthread)
    target_precompile_headers(tovanel_lib_pch PRIVATE ${PROJECT_SOURCE_DIR}/internal/base/precompiled.h)
  endif()
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM tovanel_lib_pch)
endfunction()

# tovanel_fuzz_reach()
#
# The fuzz targets' build (TOVANEL_FUZZ_REACH, which scripts/fuzz.sh sets)
# compiles only the sources the targets can reach, not whole packages: a
# target that reads one photo format would otherwise compile every package
# its package depends on. Reached are the targets themselves, every header
# they include through any chain of the tree's headers, and for each such
# x.h its x.cpp, read the same way. A function declared in one header and
# defined in a source of another name is not found this way: the target's
# link names it, and the package lists that source with FUZZ_SOURCES in its
# tovanel_package (read the same way, so what it needs comes along).
# Called once every package is registered: it gives each package library
# the sources of its own that were reached.
function(tovanel_fuzz_reach)
  file(GLOB_RECURSE todo ${PROJECT_SOURCE_DIR}/internal/*_fuzz.cpp)
  get_property(seeds GLOBAL PROPERTY TOVANEL_FUZZ_SEEDS)
  list(APPEND todo ${seeds})
  set(seen ${todo})
  set(reached ${todo})
  while(todo)
    list(POP_FRONT todo f)
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(l IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" h "${l}")
      set(h ${PROJECT_SOURCE_DIR}/${h})
      if(h IN_LIST seen OR NOT EXISTS ${h})
        continue()
      endif()
      list(APPEND seen ${h})
      list(APPEND todo ${h})
      string(REGEX REPLACE "\\.h$" ".cpp" c ${h})
      if(NOT c STREQUAL h AND EXISTS ${c} AND NOT c IN_LIST seen)
        list(APPEND seen ${c})
        list(APPEND todo ${c})
        list(APPEND reached ${c})
      endif()
    endforeach()
  endwhile()
  get_property(libs GLOBAL PROPERTY TOVANEL_FUZZ_LIBS)
  foreach(lib IN LISTS libs)
    get_target_property(candidates ${lib} TOVANEL_FUZZ_CANDIDATES)
    set(kept "")
    foreach(s IN LISTS candidates)
      # Assembled data (.S) is what the package's sources read: it goes along.
      if(s IN_LIST reached OR s MATCHES "\\.S$")
        list(APPEND kept ${s})
      endif()
    endforeach()
    if(kept)
      target_sources(${lib} PRIVATE ${kept})
    endif()
  endforeach()
endfunction()

# tovanel_unity(<target> <enabled> <batch size>)
#
# See TOVANEL_UNITY in the top CMakeLists.txt. (The switch is not named
# "on": if() would read that as the constant ON and always be true.)
function(tovanel_unity target enabled batch)
  if(enabled)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # GCC reads a source included into a batch as a header, so a class of
    # that source holding a type of its anonymous namespace draws
    # -Wsubobject-linkage, which is meant for headers only.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# tovanel_embed(<target> <table> <name> DIR <folder> FILES <file>...)
#
# Carries files inside the engine: a generated assembler file (<name>.S in
# the binary folder, added to <target>) pulls each file of <folder> in with
# .incbin, NUL-ended, and lists it in the table <table> of (name, address,
# size) rows ended by a row of zeros, which the package's C++ reads as an
# extern "C" array. The name is the file's path under <folder>. The file is
# written only when the list of files changed, so an edit of one file
# rebuilds only the assembled object (through OBJECT_DEPENDS).
function(tovanel_embed target table name)
  cmake_parse_arguments(E "" "DIR" "FILES" ${ARGN})
  set(asm "# Generated by tovanel_embed (cmake/Tovanel.cmake) for ${target}: ${table}.\n")
  string(APPEND asm "\t.section .rodata.${name},\"a\",@progbits\n")
  set(rows "")
  set(names "")
  set(deps "")
  set(i 0)
  foreach(f ${E_FILES})
    set(path ${E_DIR}/${f})
    string(REPLACE "\\" "\\\\" qpath "${path}")
    string(REPLACE "\"" "\\\"" qpath "${qpath}")
    string(REPLACE "\\" "\\\\" qname "${f}")
    string(REPLACE "\"" "\\\"" qname "${qname}")
    string(APPEND asm "\t.balign 16\n${name}_d${i}:\n\t.incbin \"${qpath}\"\n${name}_e${i}:\n\t.byte 0\n")
    string(APPEND names "${name}_n${i}:\n\t.asciz \"${qname}\"\n")
    string(APPEND rows "\t.quad ${name}_n${i}, ${name}_d${i}, ${name}_e${i} - ${name}_d${i}\n")
    list(APPEND deps ${path})
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND asm "${names}")
  string(APPEND asm "\t.section .data.rel.ro.${name},\"aw\",@progbits\n\t.balign 8\n")
  string(APPEND asm "\t.globl ${table}\n${table}:\n${rows}\t.quad 0, 0, 0\n")
  string(APPEND asm "\t.section .note.GNU-stack,\"\",@progbits\n")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.S)
  file(WRITE ${out}.new "${asm}")
  configure_file(${out}.new ${out} COPYONLY)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${deps}")
  target_sources(${target} PRIVATE ${out})
endfunction()

# A feature's browser tests (name and script under tests/browser, in pairs),
# listed beside the feature's routes; tests/browser.cmake adds each.
function(tovanel_browser_tests)
  set_property(GLOBAL APPEND PROPERTY TOVANEL_FEATURE_BROWSER_TESTS ${ARGN})
endfunction()

function(tovanel_package name)
  cmake_parse_arguments(P "HEAVY" "TESTS_IN;BATCH" "DEPS;TEST_DEPS;FUZZ_SOURCES;ALONE" ${ARGN})
  if(P_TESTS_IN)
    message(FATAL_ERROR "tovanel_package(${name}): TESTS_IN is gone; a folder's tests make a binary of their own")
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.S)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz)\\.cpp$")
  # The fuzz targets' build: the library starts empty (a package the
  # targets do not reach stays a library of its own, which its CMakeLists
  # may add private settings to); tovanel_fuzz_reach adds what is reached.
  set(candidates "")
  if(TOVANEL_FUZZ_REACH)
    # Names or patterns (*.cpp: the whole package).
    list(TRANSFORM P_FUZZ_SOURCES PREPEND ${dir}/)
    file(GLOB seeds ${P_FUZZ_SOURCES})
    list(FILTER seeds EXCLUDE REGEX "(_test|_fuzz)\\.cpp$")
    set_property(GLOBAL APPEND PROPERTY TOVANEL_FUZZ_SEEDS ${seeds})
    if(srcs)
      set(candidates ${srcs})
      set(srcs ${PROJECT_BINARY_DIR}/generated/tovanel_unreached.cpp)
      file(CONFIGURE OUTPUT ${srcs} CONTENT "")
    endif()
  endif()
  set(lib tovanel_${name})
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${lib} PUBLIC ${P_DEPS} Threads::Threads)
    tovanel_library_pch(${lib})
    if(P_BATCH)
      tovanel_unity(${lib} "${TOVANEL_UNITY}" ${P_BATCH})
    else()
      tovanel_unity(${lib} "${TOVANEL_UNITY}" ${TOVANEL_UNITY_BATCH})
    endif()
    if(P_ALONE)
      list(TRANSFORM P_ALONE PREPEND ${dir}/)
      set_source_files_properties(${P_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    if(P_HEAVY)
      set_property(TARGET ${lib} PROPERTY JOB_POOL_COMPILE tovanel_heavy)
    endif()
    if(candidates)
      set_property(TARGET ${lib} PROPERTY TOVANEL_FUZZ_CANDIDATES ${candidates})
      set_property(GLOBAL APPEND PROPERTY TOVANEL_FUZZ_LIBS ${lib})
    endif()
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
      tovanel_unity(${name}_test "${TOVANEL_TEST_UNITY}" ${TOVANEL_TEST_UNITY_BATCH})
      if(P_HEAVY)
        set_property(TARGET ${name}_test PROPERTY JOB_POOL_COMPILE tovanel_heavy)
      endif()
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
      # The lock proof is for the libraries (scripts/threadsafety.sh reads
      # no test or fuzz file): a target drives them from one thread, as
      # the tests' helpers it borrows do.
      target_compile_options(${fname} PRIVATE -Wno-thread-safety)
      set_property(GLOBAL APPEND PROPERTY TOVANEL_FUZZ_TARGETS ${fname})
    endforeach()
  endif()
endfunction()
