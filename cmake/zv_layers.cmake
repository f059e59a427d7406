# zv_unity_batches(out target batch srcs...): sets out to source files that
# each include up to batch of srcs, so that the headers common to them (the
# test framework's above all) are compiled once a batch rather than once a
# file; with batch 1 or less, out is srcs itself. The batch files name their
# sources relative to the checkout, so that the same commit in another
# folder makes the same files and reuses the compiler cache. Batched sources
# share one translation unit: names local to a file (static or in an
# anonymous namespace) must differ between the files of a target.
set(ZV_TEST_BATCH 8 CACHE STRING "test sources compiled together in one unit (1: each alone)")
set(ZV_SRC_BATCH 8 CACHE STRING "server sources compiled together in one unit (1: each alone)")
function(zv_unity_batches out target batch)
  if(batch LESS_EQUAL 1)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(files)
  set(text)
  set(count 0)
  set(index 0)
  list(LENGTH ARGN total)
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR total "${total} - 1")
    if(count EQUAL batch OR total EQUAL 0)
      set(file ${CMAKE_CURRENT_BINARY_DIR}/batch/${target}_${index}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
      list(APPEND files ${file})
      set(text)
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A file listed in cmake/src_alone.txt or taken off it is regrouped at the
# next build.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/src_alone.txt)

# zv_sees_nodes(out src): sets out to whether src includes the SQL parse
# nodes' header, itself or through the headers of the sql and net layers
# (the layers below never include it) or a generated header of the sql
# layer (the nodes' own and the parsers', which include them). The nodes
# reuse the names of the catalog's and executor's records (ColumnDef,
# CastNode, LockType...), so the files that see them and the files that
# see those records are batched apart. A file that changes sides is
# regrouped when CMake next runs.
function(zv_sees_nodes out src)
  set(todo ${src})
  set(seen)
  while(todo)
    list(POP_FRONT todo file)
    file(STRINGS ${file} incs REGEX "^#include \"(sql|net)/")
    foreach(inc ${incs})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" inc "${inc}")
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${inc})
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
      if(NOT inc IN_LIST seen)
        list(APPEND seen ${inc})
        list(APPEND todo ${PROJECT_SOURCE_DIR}/src/${inc})
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# zv_layer(name deps...): a static library zv_<name> from every .cpp under
# src/<name>/, linked to the layers below it. Sources are globbed so that a
# new file needs no edit here; a layer with no sources yet makes no library.
# In the fuzzing build (ZV_FUZZ) every layer carries libFuzzer's coverage
# hooks, so a fuzzer linked to it is guided through its code.
function(zv_layer name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  # Files whose local names clash with another's of their layer (the
  # registries' row tables, the types' operator bodies) stay alone.
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/src_alone.txt alone_rel REGEX "^src/")
  set(alone)
  set(batched)
  set(nodes)
  foreach(src ${srcs})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    zv_sees_nodes(sees ${src})
    if(rel IN_LIST alone_rel)
      list(APPEND alone ${src})
    elseif(sees)
      list(APPEND nodes ${src})
    else()
      list(APPEND batched ${src})
    endif()
  endforeach()
  zv_unity_batches(batched zv_${name} ${ZV_SRC_BATCH} ${batched})
  zv_unity_batches(nodes zv_${name}_nodes ${ZV_SRC_BATCH} ${nodes})
  add_library(zv_${name} STATIC ${alone} ${batched} ${nodes})
  target_include_directories(zv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_include_directories(zv_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(zv_${name} PUBLIC ${ARGN})
  if(ZV_FUZZ)
    target_compile_options(zv_${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# zv_one_batch_check(name srcs libs...): the batched test files of program
# <name>_tests all in one unit, compiled for syntax only by the target
# one_batch_check (what tools/zv test runs after the build). A name local to
# one file that another file of the program also defines shows only once a
# batch puts the two together, which adding or renaming any file can do:
# this unit puts every pair together. Not in the sanitizer builds, whose
# compiler would only repeat it.
if(NOT ZV_SANITIZE)
  add_custom_target(one_batch_check)
endif()
function(zv_one_batch_check name srcs)
  list(LENGTH srcs n)
  if(ZV_SANITIZE OR n LESS 2)
    return()
  endif()
  zv_unity_batches(one ${name}_tests_one ${n} ${srcs})
  add_library(${name}_tests_one OBJECT EXCLUDE_FROM_ALL ${one})
  target_include_directories(${name}_tests_one PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
  target_compile_options(${name}_tests_one PRIVATE -fsyntax-only $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_link_libraries(${name}_tests_one PRIVATE ${ARGN} GTest::gtest)
  add_dependencies(one_batch_check ${name}_tests_one)
endfunction()

# zv_layer_tests(name libs...): one GoogleTest program <name>_tests from every
# .cpp under tests/<name>/ and the hang watch (tests/watch/), registered with
# CTest test by test (in a sanitizer build, by shares of
# ZV_SANITIZE_SHARDS). Test files are compiled without optimisation (about
# three times faster to build, and as quick to run: the code under test is
# in the optimised libraries).
set(ZV_TEST_PCH <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <fstream> <functional>
    <map> <mutex> <optional> <random> <set> <sstream> <string> <thread> <vector>)
set(ZV_SANITIZE_SHARDS 4 CACHE STRING "processes each test program is run in under the sanitizers")
function(zv_layer_tests name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  # CTest passes only the first of several ENVIRONMENT entries given this way,
  # so the source directory is also compiled in: only into the files that
  # name ZV_SOURCE_DIR, since an absolute path on the command line keeps
  # another clone from reusing the compiler cache. Those files are compiled
  # alone, the others in batches (see zv_unity_batches), but for those that
  # include a dialect's parser header: the dialects name their tokens alike.
  set(alone)
  set(batched)
  foreach(src ${srcs})
    file(STRINGS ${src} uses REGEX "ZV_SOURCE_DIR" LIMIT_COUNT 1)
    file(STRINGS ${src} parser REGEX "_gram\\.h\"" LIMIT_COUNT 1)
    # In the SQL tests, the catalog's test fixture: its records are named as
    # the SQL nodes are.
    set(cata)
    if(name STREQUAL "sql")
      file(STRINGS ${src} cata REGEX "cata_(tabdef|sys)_util\\.h\"" LIMIT_COUNT 1)
    endif()
    if(uses)
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    endif()
    if(uses OR parser OR cata)
      list(APPEND alone ${src})
    else()
      list(APPEND batched ${src})
    endif()
  endforeach()
  zv_one_batch_check(${name} "${batched}" ${ARGN})
  zv_unity_batches(batched ${name}_tests ${ZV_TEST_BATCH} ${batched})
  add_executable(${name}_tests ${alone} ${batched})
  # The checkout itself for the batch files, which name their sources from it.
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
  # GCC takes a test file included by a batch for a header, and warns of its
  # fixtures in anonymous namespaces as if every file included them.
  target_compile_options(${name}_tests PRIVATE -O0 -g1 $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_link_libraries(${name}_tests PRIVATE ${ARGN} zv_hang_watch GTest::gtest GTest::gtest_main)
  # Under clang the test framework's and the standard headers are read from a
  # precompiled header: a fifth off each test unit of the sanitizer build.
  # (GCC's precompiled headers cost more to load than they save here.) The
  # compiler cache then needs its sloppiness for them; the tests use no
  # __DATE__ or __TIME__.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(${name}_tests PRIVATE ${ZV_TEST_PCH})
    if(CCACHE_PROGRAM)
      set_target_properties(${name}_tests PROPERTIES CXX_COMPILER_LAUNCHER
        "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
    endif()
  endif()
  set(env ZV_BUILD_DIR=${PROJECT_BINARY_DIR} ZV_SOURCE_DIR=${PROJECT_SOURCE_DIR})
  # The crash tests' children and the hang watch's start threads after a
  # fork from a process with threads, which the thread sanitizer refuses
  # unless told otherwise; and it would wait a second at every exit, of
  # each share, child and death test, for races at exit the tests do not
  # have.
  if(ZV_SANITIZE MATCHES "thread")
    list(APPEND env "TSAN_OPTIONS=die_after_fork=0:atexit_sleep_ms=0")
  endif()
  # A fresh build folder, as CI's, holds no record of how long each test took,
  # and CTest then starts the tests in the order they are declared: the
  # programs of ZV_SLOW_PROGRAMS, whose tests take longest, are started first
  # (their COST), so that no core idles at the end while one runs them.
  set(cost 0)
  set(shards ${ZV_SANITIZE_SHARDS})
  if(name IN_LIST ZV_SLOW_PROGRAMS)
    set(cost 100)
    math(EXPR shards "${shards} * 3")
  endif()
  if(NOT ZV_SANITIZE)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST PROPERTIES COST ${cost} ENVIRONMENT "${env}")
    return()
  endif()
  # A sanitized program spends most of a second starting and checking for
  # leaks at exit, more than most tests take: here each CTest test runs one
  # share of the program's tests in one process (GoogleTest's sharding), and
  # a failure is named in its output. The leak check still covers them all.
  # A slow program runs in three times the shares, which keep more cores busy.
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}_tests.share${i} COMMAND ${name}_tests)
    set_tests_properties(${name}_tests.share${i} PROPERTIES COST ${cost} ENVIRONMENT
      "${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# zv_fuzzer(name libs...): a libFuzzer program <name> from tests/fuzz/<name>.cpp,
# linked to the layer libraries it exercises (their objects are those of the
# sanitizer build, already instrumented, so nothing is compiled twice). Made
# only in the clang sanitizer build (ZV_FUZZ), where the target "fuzzers"
# builds them all; zv_fuzz_run registers their runs.
if(ZV_FUZZ)
  add_custom_target(fuzzers)
endif()
function(zv_fuzzer name)
  if(NOT ZV_FUZZ)
    return()
  endif()
  add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/fuzz/${name}.cpp)
  add_dependencies(fuzzers ${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/fuzz)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()

# zv_fuzz_run(test fuzzer max_len [args...]): a CTest test that runs the
# fuzzer for ZV_FUZZ_SECONDS on inputs of up to max_len bytes, with the
# fuzzer's own further arguments (dictionary, seed folder). Labelled "fuzz",
# so tools/zv runs the fuzzers as a stage of their own.
set(ZV_FUZZ_SECONDS 20 CACHE STRING "how long CTest runs each fuzzer")
function(zv_fuzz_run test fuzzer max_len)
  if(NOT ZV_FUZZ)
    return()
  endif()
  add_test(NAME ${test} COMMAND ${fuzzer} -max_total_time=${ZV_FUZZ_SECONDS} -rss_limit_mb=4096
           -max_len=${max_len} ${ARGN})
  set_tests_properties(${test} PROPERTIES LABELS fuzz)
endfunction()
