# One GoogleTest executable per folder below tests/ that holds .cc files:
# tests/vicii/*.cc -> test_vicii, tests/arch/unix/*.cc -> test_arch_unix.
# A folder may add its own ctest entries (end-to-end runs) in tests.cmake;
# there ${TEST_TARGET} names the folder's executable.
find_package(GTest REQUIRED)
include(GoogleTest)
# End-to-end runs of the program: its shut-down order runs at every end, so
# they run with leak detection (ENVIRONMENT of such entries).
set(VIZO_LEAK_ASAN "detect_leaks=1:abort_on_error=1")
set(VIZO_LEAK_LSAN "suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
set(VIZO_LEAK_CHECK "ASAN_OPTIONS=${VIZO_LEAK_ASAN};LSAN_OPTIONS=${VIZO_LEAK_LSAN}")
file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cc)
set(test_dirs)
foreach(src ${test_sources})
  get_filename_component(dir ${src} DIRECTORY)
  list(APPEND test_dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES test_dirs)
foreach(dir ${test_dirs})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${dir})
  if(rel STREQUAL "")
    set(rel "main")
  endif()
  string(REPLACE "/" "_" tname "${rel}")
  set(TEST_TARGET test_${tname})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cc)
  add_executable(${TEST_TARGET} ${srcs})
  target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${dir})
  target_link_libraries(${TEST_TARGET} PRIVATE vizo GTest::gtest GTest::gtest_main)
  target_compile_definitions(${TEST_TARGET} PRIVATE
    VIZO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VIZO_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared"
    VIZO_BUILD_DIR="${CMAKE_BINARY_DIR}"
    VIZO_PRG_DIR="${VIZO_PRG_DIR}"
    VIZO_LEAK_ASAN="${VIZO_LEAK_ASAN}"
    VIZO_LEAK_LSAN="${VIZO_LEAK_LSAN}")
  add_dependencies(${TEST_TARGET} test_programs vizo_program)
  gtest_discover_tests(${TEST_TARGET} DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       PROPERTIES TIMEOUT 600)
  if(EXISTS ${dir}/tests.cmake)
    include(${dir}/tests.cmake)
  endif()
endforeach()
