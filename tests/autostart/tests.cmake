# The whole machine, built headless through the machine's test harness.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)

# The command line: build/vizo -autostart on a cc1541 disk, headless in warp; the program is
# stopped as soon as the load has reached its end.
find_program(CC1541_TOOL cc1541)
vizo_need(need ROMS ${VIZO_MACHINE_ROMS})
if(CC1541_TOOL)
  add_test(NAME AutostartCommandLine.DiskImageLoadsAndStarts
    COMMAND ${need} bash -c "d=$(mktemp -d); trap 'rm -rf $d' EXIT; \
      '${CC1541_TOOL}' -n test -i vz -f marker -w '${VIZO_PRG_DIR}/autostart/marker.prg' $d/m.d64 >/dev/null 2>&1 || exit 1; \
      cd $d; '$<TARGET_FILE:vizo_program>' -console -warp \
        -directory '${VIZO_ROMS_DIR}' -autostart m.d64 >log 2>&1 & pid=$!; \
      for i in $(seq 1200); do \
        if grep -q 'AUTOSTART: Starting program.' log; then kill $pid; exit 0; fi; \
        kill -0 $pid 2>/dev/null || break; sleep 0.1; \
      done; kill $pid 2>/dev/null; cat log; exit 1")
  set_tests_properties(AutostartCommandLine.DiskImageLoadsAndStarts PROPERTIES
    TIMEOUT 180 ENVIRONMENT "VIZO_HW=headless;${VIZO_LEAK_CHECK}")
endif()

# The same through the handheld's scripted headless run: the LCD picture saved at
# the end shows the marker program's red border.
find_program(PYTHON3_TOOL python3)
if(CC1541_TOOL AND PYTHON3_TOOL)
  add_test(NAME AutostartCommandLine.HeadlessRunShowsTheMarkerBorder
    COMMAND ${need} bash -c "d=$(mktemp -d); trap 'rm -rf $d' EXIT; \
      '${CC1541_TOOL}' -n test -i vz -f marker -w '${VIZO_PRG_DIR}/autostart/marker.prg' $d/m.d64 >/dev/null 2>&1 || exit 1; \
      cd $d; VIZO_HW=headless VIZO_HW_FRAMES=100 VIZO_HW_SHOT=$d/shot.png timeout 170 \
        '$<TARGET_FILE:vizo_program>' -warp -directory '${VIZO_ROMS_DIR}' -autostart m.d64 >log 2>&1 \
        || { cat log; exit 1; }; \
      pngtopnm $d/shot.png > $d/shot.ppm || exit 1; \
      '${PYTHON3_TOOL}' -c \"import sys; d = open('$d/shot.ppm', 'rb').read(); \
f = d.split(maxsplit=4); w = int(f[1]); px = f[4]; o = (4 * w + 160) * 3; r, g, b = px[o], px[o + 1], px[o + 2]; \
print('border pixel', r, g, b); sys.exit(0 if r > 80 and r > g + 30 and r > b + 30 else 1)\"")
  set_tests_properties(AutostartCommandLine.HeadlessRunShowsTheMarkerBorder PROPERTIES
    TIMEOUT 180 ENVIRONMENT "${VIZO_LEAK_CHECK}")
endif()

# The same program loaded by the kernal through a true 1541-II drive on unit 8.
if(CC1541_TOOL AND PYTHON3_TOOL)
  vizo_need(need ROMS ${VIZO_MACHINE_ROMS} d1541II)
  add_test(NAME AutostartCommandLine.TrueDriveLoadShowsTheMarkerBorder
    COMMAND ${need} bash -c "d=$(mktemp -d); trap 'rm -rf $d' EXIT; \
      roms='${VIZO_ROMS_DIR}'; \
      '${CC1541_TOOL}' -n test -i vz -f marker -w '${VIZO_PRG_DIR}/autostart/marker.prg' $d/m.d64 >/dev/null 2>&1 || exit 1; \
      cd $d; VIZO_HW=headless VIZO_HW_FRAMES=300 VIZO_HW_SHOT=$d/shot.png timeout 170 \
        '$<TARGET_FILE:vizo_program>' -warp -truedrive -drive8type 1542 -directory \"$roms\" -autostart m.d64 >log 2>&1 \
        || { cat log; exit 1; }; \
      grep -q 'Drive 8: RESET.' log || { cat log; exit 1; }; \
      pngtopnm $d/shot.png > $d/shot.ppm || exit 1; \
      '${PYTHON3_TOOL}' -c \"import sys; d = open('$d/shot.ppm', 'rb').read(); \
f = d.split(maxsplit=4); w = int(f[1]); px = f[4]; o = (4 * w + 160) * 3; r, g, b = px[o], px[o + 1], px[o + 2]; \
print('border pixel', r, g, b); sys.exit(0 if r > 80 and r > g + 30 and r > b + 30 else 1)\"")
  set_tests_properties(AutostartCommandLine.TrueDriveLoadShowsTheMarkerBorder PROPERTIES
    TIMEOUT 180 SKIP_RETURN_CODE 77 ENVIRONMENT "${VIZO_LEAK_CHECK}")
endif()

# Files that are no medium, missing files, a LOAD that ends in an error and valid media,
# each through build/vizo as a user starts it (factory settings, default devices).
find_program(PNGTOPNM_TOOL pngtopnm)
if(CC1541_TOOL AND PYTHON3_TOOL AND PNGTOPNM_TOOL)
  set(roms ${VIZO_ROMS_DIR})
  set(media ${VIZO_MEDIA_DIR}/real)
  vizo_need(need_refused ROMS ${VIZO_MACHINE_ROMS})
  vizo_need(need_failed ROMS ${VIZO_MACHINE_ROMS} d1541II MEDIA real/openroms-testtape-c64-pal-normal-errors.tap)
  vizo_need(need_valid ROMS ${VIZO_MACHINE_ROMS}
    MEDIA real/captain-ko.prg real/captain-ko.t64 real/openroms-extrom_generic_crt.crt)
  set(screen_text ${CMAKE_CURRENT_LIST_DIR}/screen_text.py)
  add_test(NAME AutostartCommandLine.FilesThatAreNoMediumAreRefusedWithTheirReason
    COMMAND ${need_refused} bash ${CMAKE_CURRENT_LIST_DIR}/refused_files.sh $<TARGET_FILE:vizo_program> ${roms} ${screen_text})
  add_test(NAME AutostartCommandLine.FailedLoadEndsTheAutostartWithoutRun
    COMMAND ${need_failed} bash ${CMAKE_CURRENT_LIST_DIR}/failed_load.sh $<TARGET_FILE:vizo_program> ${roms} ${media}
      ${VIZO_PRG_DIR}/autostart/marker.prg ${screen_text})
  add_test(NAME AutostartCommandLine.ValidMediaStartWithNoOtherProbesError
    COMMAND ${need_valid} bash ${CMAKE_CURRENT_LIST_DIR}/valid_media.sh $<TARGET_FILE:vizo_program> ${roms} ${media}
      ${VIZO_PRG_DIR}/autostart/marker.prg)
  set_tests_properties(AutostartCommandLine.FilesThatAreNoMediumAreRefusedWithTheirReason
    AutostartCommandLine.FailedLoadEndsTheAutostartWithoutRun
    AutostartCommandLine.ValidMediaStartWithNoOtherProbesError
    PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 ENVIRONMENT "${VIZO_LEAK_CHECK}")
endif()

# The kernal traps off and the bit-level device on unit 8: a disk and a PRG in the
# autostart disk load through the kernal's own serial code and run.
if(CC1541_TOOL AND PYTHON3_TOOL AND PNGTOPNM_TOOL)
  vizo_need(need_bit_level ROMS ${VIZO_MACHINE_ROMS} MEDIA real/captain-ko.prg)
  add_test(NAME AutostartCommandLine.BitLevelDeviceLoadsAndRunsTheProgram
    COMMAND ${need_bit_level} bash ${CMAKE_CURRENT_LIST_DIR}/bit_level_device.sh $<TARGET_FILE:vizo_program>
      ${VIZO_ROMS_DIR} ${VIZO_MEDIA_DIR}/real ${CMAKE_CURRENT_LIST_DIR}/screen_text.py)
  set_tests_properties(AutostartCommandLine.BitLevelDeviceLoadsAndRunsTheProgram
    PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 ENVIRONMENT "${VIZO_LEAK_CHECK}")
endif()
