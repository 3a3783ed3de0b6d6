# The JAM question of the front end is answered by the test.
target_link_options(${TEST_TARGET} PRIVATE -Wl,--wrap=_Z13ui_jam_dialogPKcz)

# run.sh builds in the project folder but runs the program in the caller's.
add_test(NAME RunScript.BuildsInTheProjectAndRunsInTheCallersFolder
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/startup/run_script.sh ${CMAKE_SOURCE_DIR})

# The LCD reader of the front-end tests reads the C64 screen off the shots;
# the cartridge fixtures come from tests/c64/cart.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/arch/unix/gp2x_menu/lcd.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/arch/unix/gp2x_menu)
target_compile_definitions(${TEST_TARGET} PRIVATE VIZO_CART_FIXTURES="${CMAKE_BINARY_DIR}/cartfixtures")
if(TARGET cart_fixtures)
  add_dependencies(${TEST_TARGET} cart_fixtures)
endif()
