# The whole machine with a 1541-II on unit 8 and a 1571 on unit 9, through the machine's test harness.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)

# Run only as the child of DriveSnapshot.CarriesOnInAFreshProcess.
set(TEST_HELPERS DriveSnapshot.ChildRestore)
