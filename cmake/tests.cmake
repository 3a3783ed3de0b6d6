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

# Where the tests find ROM images and media (VIZO_ROMS_DIR, VIZO_MEDIA_DIR):
# C++ tests through tests/testfiles.h, shell tests through vizo_need.
add_library(vizo_testfiles STATIC ${CMAKE_SOURCE_DIR}/tests/testfiles.cc)
target_compile_definitions(vizo_testfiles PRIVATE
  VIZO_ROMS_DIR="${VIZO_ROMS_DIR}" VIZO_MEDIA_DIR="${VIZO_MEDIA_DIR}")

# vizo_need(VAR [ROMS name...] [MEDIA name...]) sets VAR to a command prefix
# that runs the test's command when every named file is there, and else
# prints "ROM kernal missing in VIZO_ROMS=..." (or "media ... missing in
# VIZO_MEDIA=...") and exits 77, which counts as skipped:
#   vizo_need(need ROMS kernal basic chargen MEDIA real/captain-ko.t64)
#   add_test(NAME Tape.X COMMAND ${need} bash -c "... -directory '${VIZO_ROMS_DIR}' ...")
function(vizo_need var)
  cmake_parse_arguments(NEED "" "" "ROMS;MEDIA" ${ARGN})
  set(prefix bash ${CMAKE_SOURCE_DIR}/tests/need.sh ${VIZO_ROMS_DIR} ${VIZO_MEDIA_DIR})
  foreach(f ${NEED_ROMS})
    list(APPEND prefix rom:${f})
  endforeach()
  foreach(f ${NEED_MEDIA})
    list(APPEND prefix media:${f})
  endforeach()
  list(APPEND prefix --)
  set(${var} ${prefix} PARENT_SCOPE)
endfunction()
# The ROM images the C64 starts with.
set(VIZO_MACHINE_ROMS kernal basic chargen)

file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cc)
list(REMOVE_ITEM test_sources ${CMAKE_SOURCE_DIR}/tests/testfiles.cc)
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
  list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/tests/testfiles.cc)
  add_executable(${TEST_TARGET} ${srcs})
  target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${dir})
  target_link_libraries(${TEST_TARGET} PRIVATE vizo vizo_testfiles GTest::gtest GTest::gtest_main)
  target_compile_definitions(${TEST_TARGET} PRIVATE
    VIZO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VIZO_BUILD_DIR="${CMAKE_BINARY_DIR}"
    VIZO_PRG_DIR="${VIZO_PRG_DIR}"
    VIZO_LEAK_ASAN="${VIZO_LEAK_ASAN}"
    VIZO_LEAK_LSAN="${VIZO_LEAK_LSAN}")
  add_dependencies(${TEST_TARGET} test_programs vizo_program)
  # A folder's tests.cmake may name in TEST_HELPERS the tests that only run as
  # a child of another test or by hand; ctest does not list them.
  set(TEST_HELPERS)
  if(EXISTS ${dir}/tests.cmake)
    include(${dir}/tests.cmake)
  endif()
  set(filter "*")
  if(TEST_HELPERS)
    list(JOIN TEST_HELPERS ":" filter)
    set(filter "-${filter}")
  endif()
  gtest_discover_tests(${TEST_TARGET} DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       TEST_FILTER "${filter}"
                       PROPERTIES TIMEOUT 600)
endforeach()

# A command-line test (tests.cmake) that exits 77 is skipped: a ROM, a medium
# or a tool it needs is missing.
get_property(vizo_shell_tests DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY TESTS)
if(vizo_shell_tests)
  set_tests_properties(${vizo_shell_tests} PROPERTIES SKIP_RETURN_CODE 77)
endif()
