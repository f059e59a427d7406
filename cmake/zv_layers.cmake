# zv_layer(name deps...): a static library zv_<name> from every .cpp under
# src/<name>/, linked to the layers below it. Sources are globbed so that a
# new file needs no edit here.
function(zv_layer name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  add_library(zv_${name} STATIC ${srcs})
  target_include_directories(zv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(zv_${name} PUBLIC ${ARGN})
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
  # so the source directory is also compiled in.
  target_compile_definitions(${name}_tests PRIVATE ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZV_BUILD_DIR=${PROJECT_BINARY_DIR};ZV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
