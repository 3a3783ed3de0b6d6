# The whole machine through the test harness.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)

# CRT and raw cartridge fixtures, written by mkcrt.py from the ld65 binaries.
find_program(PYTHON3_TOOL python3)
set(CART_FIXTURE_DIR ${CMAKE_BINARY_DIR}/cartfixtures)
if(PYTHON3_TOOL AND CL65 AND CA65 AND LD65)
  add_custom_command(OUTPUT ${CART_FIXTURE_DIR}/cart8.crt
    COMMAND ${PYTHON3_TOOL} ${CMAKE_SOURCE_DIR}/tests/c64/cart/mkcrt.py ${VIZO_PRG_DIR}/c64/cart ${CART_FIXTURE_DIR}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/c64/cart/mkcrt.py
            ${VIZO_PRG_DIR}/c64/cart/cart8.prg ${VIZO_PRG_DIR}/c64/cart/cart16.prg
            ${VIZO_PRG_DIR}/c64/cart/ultimax.prg ${VIZO_PRG_DIR}/c64/cart/bankprobe.prg
            ${VIZO_PRG_DIR}/c64/cart/freezestub.prg ${VIZO_PRG_DIR}/c64/cart/efprog.prg
            ${VIZO_PRG_DIR}/c64/cart/banktext.prg
    VERBATIM)
  add_custom_target(cart_fixtures DEPENDS ${CART_FIXTURE_DIR}/cart8.crt)
  add_dependencies(${TEST_TARGET} cart_fixtures)
endif()
target_compile_definitions(${TEST_TARGET} PRIVATE VIZO_CART_FIXTURES="${CART_FIXTURE_DIR}")

# build/vizo headless: the cartridge starts from its own vectors and turns
# the border to its colour, attached by option, as leftover argument and raw.
if(PYTHON3_TOOL)
  vizo_need(need ROMS ${VIZO_MACHINE_ROMS})
  foreach(run
      "red:-cartcrt cart8.crt" "red:cart8.crt" "red:-cart8 cart8.bin" "red:-cart8 cart8.prg"
      "green:-cartcrt cart16.crt" "green:cart16.crt" "green:-cart16 cart16.bin" "green:-cart16 cart16.prg"
      "blue:-cartcrt ultimax.crt" "blue:ultimax.crt"
      "red:--config 0 cart8.crt" "green:--config 0 cart8.crt -cartcrt cart16.crt"
      "blue:--config 0 cart8.crt ultimax.crt"
      "grey:--script ${CMAKE_SOURCE_DIR}/tests/c64/cart/freeze_menu.script -cartcrt freeze_1.crt")
    string(REPLACE ":" ";" parts "${run}")
    list(GET parts 0 colour)
    list(GET parts 1 args)
    string(REPLACE "--script ${CMAKE_SOURCE_DIR}/tests/c64/cart/" "menu_" name "${args}")
    string(REPLACE " " "_" name "${name}")
    string(REPLACE "--config" "settings" name "${name}")
    separate_arguments(args)
    add_test(NAME CartridgeCommandLine.${name}
      COMMAND ${need} ${PYTHON3_TOOL} ${CMAKE_SOURCE_DIR}/tests/c64/cart/runcart.py
        $<TARGET_FILE:vizo_program> ${VIZO_ROMS_DIR} ${CART_FIXTURE_DIR} ${colour} ${args})
    set_tests_properties(CartridgeCommandLine.${name} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77
      ENVIRONMENT "${VIZO_LEAK_CHECK}")
  endforeach()
endif()

# A type 19 cartridge banked by the monitor, and a RamCart, resume from
# their snapshots in fresh runs; a snapshot whose image is gone is refused;
# -keybuf types into the resumed machine.
if(PYTHON3_TOOL)
  vizo_need(need ROMS ${VIZO_MACHINE_ROMS})
  foreach(what cart ramcart keybuf)
    add_test(NAME CartridgeSnapshot.ResumesInAFreshRun_${what}
      COMMAND ${need} ${PYTHON3_TOOL} ${CMAKE_SOURCE_DIR}/tests/c64/cart/snapcart.py
        $<TARGET_FILE:vizo_program> ${VIZO_ROMS_DIR} ${CART_FIXTURE_DIR} ${what})
    set_tests_properties(CartridgeSnapshot.ResumesInAFreshRun_${what} PROPERTIES TIMEOUT 300
      SKIP_RETURN_CODE 77 ENVIRONMENT "${VIZO_LEAK_CHECK}")
  endforeach()
endif()
