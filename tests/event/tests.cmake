# The whole machine, headless, from the machine's test harness.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/c64)

# vizo -playback of a crafted end.ksf whose clocks run past the clock guard's
# range: the history is refused with a message and the machine runs on.
find_program(PYTHON3_TOOL python3)
if(PYTHON3_TOOL)
  vizo_need(need ROMS ${VIZO_MACHINE_ROMS})
  add_test(NAME EventPlayback.CraftedHistoryIsRefusedAndTheMachineRuns
    COMMAND ${need} bash -c "d=$(mktemp -d); trap 'rm -rf $d' EXIT; cd $d; \
      '${PYTHON3_TOOL}' -c \"import struct; \
r = lambda k, c, d=b'': struct.pack('<III', k, c, len(d)) + d; \
body = r(5, 0, b'\\\\x022.2\\\\x00') + r(3, 0, bytes(5)) + r(3, 0xffffffff, bytes(5)) + r(0, 0xffffffff); \
mod = b'EVENT'.ljust(16, b'\\\\0') + bytes([0, 0]) + struct.pack('<I', 22 + len(body)) + body; \
open('end.ksf', 'wb').write(b'Vizo Snapshot File\\\\x1a' + bytes([1, 0]) + b'C64'.ljust(16, b'\\\\0') + mod)\" || exit 1; \
      VIZO_HW=headless VIZO_HW_FRAMES=60 timeout 120 '$<TARGET_FILE:vizo_program>' -warp \
        -directory '${VIZO_ROMS_DIR}' -playback >log 2>&1 || { cat log; exit 1; }; \
      grep -q 'Could not find event section in end snapshot file.' log || { cat log; exit 1; }")
  set_tests_properties(EventPlayback.CraftedHistoryIsRefusedAndTheMachineRuns PROPERTIES TIMEOUT 150)
endif()
