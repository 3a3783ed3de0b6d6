# The command line: units 8 and 11 on one host folder, a typed SAVE to each and a
# listing.  The P00 file must read back through cbmconvert; nothing lands in the
# working directory.
find_program(CBMCONVERT_TOOL cbmconvert)
if(CBMCONVERT_TOOL)
  vizo_need(need ROMS ${VIZO_MACHINE_ROMS})
  add_test(NAME FsDeviceCommandLine.TypedSavesWriteP00AndRawFiles
    COMMAND ${need} bash -c "d=$(mktemp -d); trap 'rm -rf $d' EXIT; mkdir $d/host $d/work $d/x; \
      roms='${VIZO_ROMS_DIR}'; \
      cd $d/work; VIZO_HW=headless VIZO_HW_FRAMES=300 timeout 170 \
        '$<TARGET_FILE:vizo_program>' -warp -directory \"$roms\" -fs8 $d/host -fs11 $d/host \
        -keybuf 'SAVE\"MY GAME\",8\\0DSAVE\"MY GAME\",11\\0D' >log 2>&1 || { cat log; exit 1; }; \
      [ -z \"$(ls -A $d/work | grep -v '^log$')\" ] || { ls -A $d/work; exit 1; }; \
      printf 'C64File\\0MY GAME\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\001\\010\\0\\0' | cmp - $d/host/MY_GAME.P00 || exit 1; \
      printf '\\001\\010\\0\\0' | cmp - \"$d/host/my game\" || exit 1; \
      cp $d/host/MY_GAME.P00 $d/x/my_game.p00 && cd $d/x && '${CBMCONVERT_TOOL}' -N -p my_game.p00 >/dev/null 2>&1; \
      printf '\\001\\010\\0\\0' | cmp - $d/x/my\\ game*.prg")
  set_tests_properties(FsDeviceCommandLine.TypedSavesWriteP00AndRawFiles PROPERTIES
    TIMEOUT 180 SKIP_RETURN_CODE 77 ENVIRONMENT "${VIZO_LEAK_CHECK}")
endif()
