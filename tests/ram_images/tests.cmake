# The LCD reader of the front-end tests reads the messages off the shots.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/arch/unix/gp2x_menu/lcd.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/arch/unix/gp2x_menu)
