# The command line: a cc1541 G64, repacked into 84 half tracks of 7928-byte records,
# autostarts through the virtual drive and through a true 1541-II; the LCD picture
# shows the marker program's red border.
find_program(CC1541_TOOL cc1541)
find_program(PYTHON3_TOOL python3)
if(CC1541_TOOL AND PYTHON3_TOOL)
  vizo_need(need ROMS ${VIZO_MACHINE_ROMS} d1541II)
  foreach(mode virtual true)
    if(mode STREQUAL "true")
      set(extra "-truedrive -drive8type 1542")
      set(seen "DriveImage: Unit 8: G64 disk image attached")
    else()
      set(extra "")
      set(seen "GCR disk image recognised")
    endif()
    add_test(NAME G64CommandLine.AutostartThrough_${mode}_drive
      COMMAND ${need} bash -c "d=$(mktemp -d); trap 'rm -rf $d' EXIT; \
        roms='${VIZO_ROMS_DIR}'; \
        cd $d; '${CC1541_TOOL}' -n test -i vz -f marker -w '${VIZO_PRG_DIR}/autostart/marker.prg' -g p.g64 m.d64 >/dev/null 2>&1 || exit 1; \
        '${PYTHON3_TOOL}' -c \"import struct; d = open('p.g64', 'rb').read(); h = d[9]; \
o = struct.unpack('<%dI' % h, d[12:12 + 4 * h]); s = struct.unpack('<%dI' % h, d[12 + 4 * h:12 + 8 * h]); \
to = [0] * 84; ts = [0] * 84; r = b''; \
exec('for i in range(0, h, 2):\\\\n if o[i]:\\\\n  n = struct.unpack(\\\\'<H\\\\', d[o[i]:o[i] + 2])[0]; to[i] = 684 + len(r); ts[i] = s[i]; r += d[o[i]:o[i] + 2 + n] + bytes(7928 - n)'); \
open('g.g64', 'wb').write(b'GCR-1541\\\\0' + bytes([84]) + struct.pack('<H', 7928) + struct.pack('<84I', *to) + struct.pack('<84I', *ts) + r)\" || exit 1; \
        VIZO_HW=headless VIZO_HW_FRAMES=300 VIZO_HW_SHOT=$d/shot.png timeout 170 \
          '$<TARGET_FILE:vizo_program>' -warp ${extra} -directory \"$roms\" -autostart g.g64 >log 2>&1 \
          || { cat log; exit 1; }; \
        grep -q '${seen}' log || { cat log; exit 1; }; \
        pngtopnm $d/shot.png > $d/shot.ppm || exit 1; \
        '${PYTHON3_TOOL}' -c \"import sys; d = open('$d/shot.ppm', 'rb').read(); \
f = d.split(maxsplit=4); w = int(f[1]); px = f[4]; o = (4 * w + 160) * 3; r, g, b = px[o], px[o + 1], px[o + 2]; \
print('border pixel', r, g, b); sys.exit(0 if r > 80 and r > g + 30 and r > b + 30 else 1)\"")
    set_tests_properties(G64CommandLine.AutostartThrough_${mode}_drive PROPERTIES
      TIMEOUT 180 SKIP_RETURN_CODE 77)
  endforeach()
endif()
