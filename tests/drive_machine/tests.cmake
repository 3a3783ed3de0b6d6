# The whole machine with a true drive on unit 8, through the machine's test harness.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)

# build/vizo with factory settings (true drive emulation on) and with -truedrive:
# unit 8 of type 1541 loads through its own DOS when the 1541 ROM is there, and
# through the virtual drive when it is missing; a 1541-II always runs its DOS.
find_program(CC1541_TOOL cc1541)
find_program(PYTHON3_TOOL python3)
find_program(PNGTOPNM_TOOL pngtopnm)
if(CC1541_TOOL AND PYTHON3_TOOL AND PNGTOPNM_TOOL)
  vizo_need(need ROMS ${VIZO_MACHINE_ROMS} d1541II)
  set(marker_load ${need} ${CMAKE_CURRENT_LIST_DIR}/marker_load.sh $<TARGET_FILE:vizo_program>
      ${VIZO_PRG_DIR}/autostart/marker.prg ${VIZO_ROMS_DIR})
  foreach(row
      "FactorySettingsWithout1541Rom|without-dos1541|fallback"
      "TrueDriveWithout1541Rom|without-dos1541|fallback|-truedrive"
      "TrueDrive1541IIWithout1541Rom|without-dos1541|true|-truedrive|-drive8type|1542"
      "FactorySettingsWith1541Rom|with-dos1541|true"
      "VirtualDriveWith1541Rom|with-dos1541|virtual|+truedrive")
    string(REPLACE "|" ";" fields "${row}")
    list(POP_FRONT fields name)
    add_test(NAME DriveFallback.${name} COMMAND ${marker_load} ${fields})
    set_tests_properties(DriveFallback.${name} PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77
      ENVIRONMENT "${VIZO_LEAK_CHECK}")
  endforeach()
  # A 1571 runs its own DOS; a 1581 without its DOS ROM (not shipped) leaves
  # the unit to the virtual drive with the missing-ROM line.
  vizo_need(need1571 ROMS dos1571)
  add_test(NAME DriveFallback.TrueDrive1571 COMMAND ${need1571} ${marker_load} without-dos1541 true -truedrive -drive8type 1571)
  set_tests_properties(DriveFallback.TrueDrive1571 PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77
    ENVIRONMENT "${VIZO_LEAK_CHECK}")
  vizo_need(need_machine ROMS ${VIZO_MACHINE_ROMS})
  add_test(NAME DriveFallback.Type1581WithoutRom
    COMMAND ${need_machine} bash -c "out=$(VIZO_HW=headless VIZO_HW_FRAMES=10 timeout 60 '$<TARGET_FILE:vizo_program>' -directory '${VIZO_ROMS_DIR}' -truedrive -drive8type 1581 2>&1); \
      rc=$?; echo \"$out\"; [ $rc -eq 0 ] && \
      echo \"$out\" | grep -q \"DOS ROM \\`dos1581' of the 1581 not found; the virtual drive serves the unit.\"")
  set_tests_properties(DriveFallback.Type1581WithoutRom PROPERTIES TIMEOUT 90
    ENVIRONMENT "${VIZO_LEAK_CHECK}")
endif()
