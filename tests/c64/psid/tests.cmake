# Fixtures linked by ld65: the relocation source as an o65 image and as plain
# binaries at three addresses, the SID player driver rebuilt from its source,
# and the test tune as a plain binary at $1000.
if(CA65 AND LD65)
  set(psid_fixtures ${CMAKE_BINARY_DIR}/prg/c64/psid)
  set(psid_src ${CMAKE_SOURCE_DIR}/tests/c64/psid)
  set(outputs)
  macro(psid_link out obj cfgtext)
    file(WRITE ${psid_fixtures}/${out}.cfg "${cfgtext}")
    add_custom_command(OUTPUT ${psid_fixtures}/${out}
      COMMAND ${LD65} -C ${psid_fixtures}/${out}.cfg -o ${psid_fixtures}/${out} ${obj}
      DEPENDS ${obj} VERBATIM)
    list(APPEND outputs ${psid_fixtures}/${out})
  endmacro()
  foreach(name relocsrc tune)
    add_custom_command(OUTPUT ${psid_fixtures}/${name}.o
      COMMAND ${CMAKE_COMMAND} -E make_directory ${psid_fixtures}
      COMMAND ${CA65} -o ${psid_fixtures}/${name}.o ${psid_src}/${name}.s
      DEPENDS ${psid_src}/${name}.s VERBATIM)
  endforeach()
  add_custom_command(OUTPUT ${psid_fixtures}/psiddrv.o
    COMMAND ${CMAKE_COMMAND} -E make_directory ${psid_fixtures}
    COMMAND ${CA65} -o ${psid_fixtures}/psiddrv.o ${CMAKE_SOURCE_DIR}/src/c64/psiddrv.s
    DEPENDS ${CMAKE_SOURCE_DIR}/src/c64/psiddrv.s VERBATIM)
  add_custom_command(OUTPUT ${psid_fixtures}/psiddrv.o65
    COMMAND ${LD65} -C ${CMAKE_SOURCE_DIR}/src/c64/psiddrv.cfg -o ${psid_fixtures}/psiddrv.o65 ${psid_fixtures}/psiddrv.o
    DEPENDS ${psid_fixtures}/psiddrv.o ${CMAKE_SOURCE_DIR}/src/c64/psiddrv.cfg VERBATIM)
  list(APPEND outputs ${psid_fixtures}/psiddrv.o65)
  psid_link(relocsrc.o65 ${psid_fixtures}/relocsrc.o
    "MEMORY { RAM: start = $1000, size = $1000, file = %O; }\nSEGMENTS { CODE: load = RAM, type = ro; }\nFORMATS { o65: os = cc65, type = small; }\nFILES { %O: format = o65; }\n")
  foreach(addr C000 0400 E800)
    psid_link(relocsrc_${addr}.bin ${psid_fixtures}/relocsrc.o
      "MEMORY { RAM: start = $${addr}, size = $1000, file = %O; }\nSEGMENTS { CODE: load = RAM, type = ro; }\n")
  endforeach()
  psid_link(tune.bin ${psid_fixtures}/tune.o
    "MEMORY { RAM: start = $1000, size = $1000, file = %O; }\nSEGMENTS { CODE: load = RAM, type = ro; }\n")
  add_custom_target(psid_fixtures DEPENDS ${outputs})
  add_dependencies(${TEST_TARGET} psid_fixtures)
endif()
