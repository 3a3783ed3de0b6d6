# Project-written DOS ROMs for the 4040 and the 1001 on the whole machine
# built by the test harness, talking to the floppy controller.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc AND EXISTS ${CMAKE_SOURCE_DIR}/src/maincpu.cc)
  target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
  target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)
endif()
