# The JAM question of the front end is answered by the test.
target_link_options(${TEST_TARGET} PRIVATE -Wl,--wrap=_Z13ui_jam_dialogPKcz)

# run.sh builds in the project folder but runs the program in the caller's.
add_test(NAME RunScript.BuildsInTheProjectAndRunsInTheCallersFolder
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/startup/run_script.sh ${CMAKE_SOURCE_DIR})
