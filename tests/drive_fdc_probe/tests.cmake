# Project-written DOS ROMs for the 4040 and the 1001 on the whole machine
# built by the test harness, talking to the floppy controller.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)

# build/vizo headless with the IEEE-488 cartridge and a 4040 on unit 8
# running the probe DOS: its write job lands on the attached D64 (track 1
# sector 1 holds 0..255 afterwards) and the log shows the controller's attach.
find_program(PYTHON3_TOOL python3)
if(PYTHON3_TOOL)
  vizo_need(need ROMS ${VIZO_MACHINE_ROMS})
  add_test(NAME FdcCommandLine.Probe4040WritesTheD64
    COMMAND ${need} bash -c "d=$(mktemp -d); trap 'rm -rf $d' EXIT; cd $d; \
      '${PYTHON3_TOOL}' -c 'open(\"cart.bin\",\"wb\").write(bytes(4096)); open(\"disk.d64\",\"wb\").write(bytes(174848))'; \
      VIZO_HW=headless VIZO_HW_FRAMES=60 timeout 100 '$<TARGET_FILE:vizo_program>' \
        -directory '${VIZO_ROMS_DIR}' -cartieee488 cart.bin -truedrive -drive8type 4040 \
        -dos4040 '${VIZO_PRG_DIR}/drive_fdc_probe/probe4040.prg' -8 disk.d64 >log 2>&1 || { cat log; exit 1; }; \
      grep -q 'fdc: Unit 8: D64 disk image attached: disk.d64.' log || { cat log; exit 1; }; \
      '${PYTHON3_TOOL}' -c 'import sys; d=open(\"disk.d64\",\"rb\").read(); sys.exit(d[256:512] != bytes(range(256)))' \
        || { cat log; exit 1; }")
  set_tests_properties(FdcCommandLine.Probe4040WritesTheD64 PROPERTIES TIMEOUT 120
    ENVIRONMENT "${VIZO_LEAK_CHECK}")
endif()
