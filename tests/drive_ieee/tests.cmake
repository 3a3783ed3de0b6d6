# The whole machine with IEEE-488 drives, through the machine's test harness.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)

# build/vizo headless with the IEEE-488 cartridge and a 2031 on unit 8
# running the probe DOS: the cartridge's transfer turns the border green.
find_program(PYTHON3_TOOL python3)
if(PYTHON3_TOOL)
  vizo_need(need ROMS ${VIZO_MACHINE_ROMS})
  add_test(NAME IeeeDriveCommandLine.Cartridge2031Transfer
    COMMAND ${need} ${PYTHON3_TOOL} ${CMAKE_SOURCE_DIR}/tests/c64/cart/runcart.py
      $<TARGET_FILE:vizo_program> ${VIZO_ROMS_DIR} ${VIZO_PRG_DIR}/drive_ieee green
      -cartieee488 ieeexfer.prg -drive8type 2031 -dos2031 ${VIZO_PRG_DIR}/drive_ieee/probe2031.prg)
  set_tests_properties(IeeeDriveCommandLine.Cartridge2031Transfer PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77
    ENVIRONMENT "${VIZO_LEAK_CHECK}")
endif()
