# The whole machine, headless, from the machine's test harness.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)

# The command line: build/vizo -autostart on the real tapes, headless in warp, until the
# autostart has typed RUN; the orderly shut-down leaves no temporary file behind.
foreach(run captain-ko.t64:600 openroms-testtape-c64-pal-normal.tap:2700)
  string(REPLACE ":" ";" run ${run})
  list(GET run 0 tape)
  list(GET run 1 frames)
  vizo_need(need ROMS ${VIZO_MACHINE_ROMS} MEDIA real/${tape})
  add_test(NAME TapeCommandLine.${tape}
    COMMAND ${need} bash -c "media='${VIZO_MEDIA_DIR}/real'; \
      d=$(mktemp -d); trap 'rm -rf $d' EXIT; cd $d; \
      VIZO_HW=headless VIZO_HW_FRAMES=${frames} timeout 170 '$<TARGET_FILE:vizo_program>' -warp \
        -directory '${VIZO_ROMS_DIR}' -autostart \"$media/${tape}\" >log 2>&1 \
        || { cat log; exit 1; }; \
      grep -q 'AUTOSTART: Starting program.' log || { cat log; exit 1; }; \
      ! ls vizo*.tmp >/dev/null 2>&1")
  set_tests_properties(TapeCommandLine.${tape} PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
endforeach()
