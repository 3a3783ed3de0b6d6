# The JAM question of the front end is answered by the test.
target_link_options(${TEST_TARGET} PRIVATE -Wl,--wrap=_Z13ui_jam_dialogPKcz)
