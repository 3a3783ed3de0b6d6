# The whole machine with a true drive on unit 8, through the machine's test harness.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc AND EXISTS ${CMAKE_SOURCE_DIR}/src/maincpu.cc)
  target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
  target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)
  target_compile_definitions(${TEST_TARGET} PRIVATE VIZO_HAVE_MACHINE=1)
endif()

# build/vizo with factory settings (true drive emulation on) and with -truedrive:
# unit 8 of type 1541 loads through its own DOS when the 1541 ROM is there, and
# through the virtual drive when it is missing; a 1541-II always runs its DOS.
find_program(CC1541_TOOL cc1541)
find_program(PYTHON3_TOOL python3)
find_program(PNGTOPNM_TOOL pngtopnm)
if(CC1541_TOOL AND PYTHON3_TOOL AND PNGTOPNM_TOOL AND EXISTS ${CMAKE_SOURCE_DIR}/src/maincpu.cc)
  set(marker_load ${CMAKE_CURRENT_LIST_DIR}/marker_load.sh $<TARGET_FILE:vizo_program>
      ${VIZO_PRG_DIR}/autostart/marker.prg ${CMAKE_SOURCE_DIR}/../shared/roms)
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
  # A drive type whose chips are not built is refused on the command line.
  add_test(NAME DriveFallback.UnbuiltTypeIsRefused
    COMMAND bash -c "out=$(VIZO_HW=headless timeout 60 '$<TARGET_FILE:vizo_program>' -truedrive -drive8type 1571 2>&1); \
      rc=$?; echo \"$out\"; [ $rc -ne 0 ] && [ $rc -ne 124 ] && \
      echo \"$out\" | grep -q 'drive type 1571 is not emulated'")
  set_tests_properties(DriveFallback.UnbuiltTypeIsRefused PROPERTIES TIMEOUT 90
    ENVIRONMENT "${VIZO_LEAK_CHECK}")
endif()
