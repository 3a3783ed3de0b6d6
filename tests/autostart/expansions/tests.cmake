# The LCD is read back with the front end's font and the chargen, as the menu's tests do.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/arch/unix/gp2x_menu/lcd.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/arch/unix/gp2x_menu)
