# The machine's test harness drives the user-port printer from a program.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)

# BASIC jobs typed into the whole program: text dumps and MPS-803 pages.
vizo_need(need ROMS ${VIZO_MACHINE_ROMS})
add_test(NAME PrinterCommandLine.BasicJobsMakeDumpsAndPages
  COMMAND ${need} bash ${CMAKE_CURRENT_LIST_DIR}/basic_print.sh $<TARGET_FILE:vizo_program>
    ${VIZO_ROMS_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(PrinterCommandLine.BasicJobsMakeDumpsAndPages PROPERTIES
  TIMEOUT 300 SKIP_RETURN_CODE 77 ENVIRONMENT "${VIZO_LEAK_CHECK}")
