# The controller on a machine built by the test harness (drive contexts,
# virtual drives for the disk ID), its alarm run by hand on the drive clock.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)
