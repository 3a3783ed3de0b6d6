# A stand-in OpenCBM library, built twice: complete, and without cbm_reset.
add_library(fake_opencbm SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_opencbm.cpp)
set_target_properties(fake_opencbm PROPERTIES OUTPUT_NAME opencbm
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fake_opencbm/full)
add_library(fake_opencbm_noreset SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_opencbm.cpp)
target_compile_definitions(fake_opencbm_noreset PRIVATE FAKE_NO_RESET=1)
set_target_properties(fake_opencbm_noreset PROPERTIES OUTPUT_NAME opencbm
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fake_opencbm/noreset)
add_dependencies(${TEST_TARGET} fake_opencbm fake_opencbm_noreset)

# The command line with unit 8 on the real-drive link: a listing and a program come
# from the library in the kernal's order of calls, and a reset reaches the drives.
# A library without cbm_reset, or none, leaves unit 8 to the host folder.
vizo_need(need ROMS ${VIZO_MACHINE_ROMS})
add_test(NAME RealDeviceCommandLine.LoadsGoThroughTheLibrary
  COMMAND ${need} bash -c "d=$(mktemp -d); trap 'rm -rf $d' EXIT; mkdir $d/out $d/none; \
    roms='${VIZO_ROMS_DIR}'; \
    cd $d; FAKE_OPENCBM_LOG=$d/calls LD_LIBRARY_PATH='${CMAKE_BINARY_DIR}/fake_opencbm/full' \
      VIZO_HW=headless VIZO_HW_FRAMES=400 timeout 170 '$<TARGET_FILE:vizo_program>' -warp \
      -directory \"$roms\" -device8 2 -fs9 $d/out \
      -keybuf 'LOAD\"$\",8\\0DLOAD\"PROG\",8\\0DSAVE\"COPY\",9\\0D' >log 2>&1 || { cat log; exit 1; }; \
    grep -q '^driver_open 0$' calls || { cat log; exit 1; }; \
    grep -q '^reset$' calls || { echo 'no reset'; cat calls; exit 1; }; \
    tr '\\n' ' ' < calls | grep -q 'open 8 0 write 36 unlisten talk 8 0 \\(read \\)\\{82\\}untalk close 8 0 unlisten open 8 0 write 80 write 82 write 79 write 71 unlisten talk 8 0 \\(read \\)\\{32\\}untalk close 8 0 unlisten' \
      || { cat calls; exit 1; }; \
    printf '\\001\\010\\035\\010\\012\\000\\231 \"FROM THE REAL DRIVE\"\\000\\000\\000' | cmp - <(tail -c +27 $d/out/COPY.P00) || exit 1; \
    for lib in noreset none; do \
      p='${CMAKE_BINARY_DIR}/fake_opencbm/'$lib; [ $lib = none ] && p=$d/none; \
      rm -f $d/calls; FAKE_OPENCBM_LOG=$d/calls LD_LIBRARY_PATH=$p VIZO_HW=headless VIZO_HW_FRAMES=50 timeout 170 \
        '$<TARGET_FILE:vizo_program>' -warp -directory \"$roms\" -device8 2 >log2 2>&1 || { cat log2; exit 1; }; \
      grep -q 'Falling back to fs device.' log2 || { cat log2; exit 1; }; \
      [ ! -s $d/calls ] || { cat $d/calls; exit 1; }; \
    done")
set_tests_properties(RealDeviceCommandLine.LoadsGoThroughTheLibrary PROPERTIES
  TIMEOUT 180 SKIP_RETURN_CODE 77)
