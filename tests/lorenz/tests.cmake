# The whole machine, built headless through the machine's test harness.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)

# One program alone, run by hand with VIZO_LORENZ_TEST=NAME (docs/lorenz.md).
set(TEST_HELPERS Lorenz.OneProgramAlone)
