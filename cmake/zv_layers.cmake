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
  add_library(zv_${name} STATIC ${srcs})
  target_include_directories(zv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(zv_${name} PUBLIC ${ARGN})
  if(ZV_FUZZ)
    target_compile_options(zv_${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# zv_layer_tests(name libs...): one GoogleTest program <name>_tests from every
# .cpp under tests/<name>/, registered with CTest test by test. Test files are
# compiled without optimisation (about three times faster to build, and as
# quick to run: the code under test is in the optimised libraries).
function(zv_layer_tests name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name}_tests PRIVATE -O0 -g)
  target_link_libraries(${name}_tests PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  # CTest passes only the first of several ENVIRONMENT entries given this way,
  # so the source directory is also compiled in: only into the files that
  # name ZV_SOURCE_DIR, since an absolute path on the command line keeps
  # another clone from reusing the compiler cache.
  foreach(src ${srcs})
    file(STRINGS ${src} uses REGEX "ZV_SOURCE_DIR" LIMIT_COUNT 1)
    if(uses)
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    endif()
  endforeach()
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZV_BUILD_DIR=${PROJECT_BINARY_DIR};ZV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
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
