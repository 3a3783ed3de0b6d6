# The monitor end to end: the program headless, commands on its input.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  foreach(group session settings refused resume assembler checkpoints memory disk labels drive drive_resume)
    if(group MATCHES "^drive|^refused")
      vizo_need(need ROMS ${VIZO_MACHINE_ROMS} d1541II)
    else()
      vizo_need(need ROMS ${VIZO_MACHINE_ROMS})
    endif()
    add_test(NAME Monitor.${group}
      COMMAND ${need} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/monitor_e2e.py ${group}
        $<TARGET_FILE:vizo_program> ${VIZO_ROMS_DIR} ${VIZO_PRG_DIR})
    set_tests_properties(Monitor.${group} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
      ENVIRONMENT "${VIZO_LEAK_CHECK}")
  endforeach()
endif()

# The window views read memory of the whole machine.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)
