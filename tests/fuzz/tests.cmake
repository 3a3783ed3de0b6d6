# The harnesses' entry points, built with the ordinary compiler, replay the
# kept inputs of fuzz/regress/.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/fuzz_entry.cc
               ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_SOURCE_DIR}/tests/c64)
