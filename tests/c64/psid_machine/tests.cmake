# The whole machine in SID-player mode, from the machine's test harness.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)
if(TARGET psid_fixtures OR (CA65 AND LD65))
  add_dependencies(${TEST_TARGET} psid_fixtures)
endif()
