# 6502 test programs, assembled or compiled with cc65 at build time.
#   foo.s + foo.cfg beside it: ca65, then ld65 -C foo.cfg (layout chosen by the cfg)
#   foo.s alone:               cl65 -t c64 -C c64-asm.cfg (PRG with load address)
#   foo.c:                     cl65 -t c64 -O
# Output: ${CMAKE_BINARY_DIR}/prg/<dir below tests>/foo.prg
find_program(CL65 cl65)
find_program(CA65 ca65)
find_program(LD65 ld65)
set(VIZO_PRG_DIR ${CMAKE_BINARY_DIR}/prg)
set(VIZO_PRG_OUTPUTS)
if(CL65 AND CA65 AND LD65)
  file(GLOB_RECURSE prg_sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/tests/*.s ${CMAKE_SOURCE_DIR}/tests/*.c
       ${CMAKE_SOURCE_DIR}/bench/*.s ${CMAKE_SOURCE_DIR}/bench/*.c)
  # Sources may include shared routines from any tests/ folder.
  file(GLOB_RECURSE prg_includes CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.inc)
  foreach(src ${prg_sources})
    get_filename_component(dir ${src} DIRECTORY)
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(ext ${src} EXT)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    string(REGEX REPLACE "^(tests|bench)/?" "" rel "${rel}")
    set(outdir ${VIZO_PRG_DIR}/${rel})
    set(out ${outdir}/${name}.prg)
    set(obj ${outdir}/${name}.o)
    if(ext STREQUAL ".c")
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
        COMMAND ${CL65} -t c64 -O -o ${out} ${src}
        DEPENDS ${src} VERBATIM)
    elseif(EXISTS ${dir}/${name}.cfg)
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
        COMMAND ${CA65} -I ${dir} -o ${obj} ${src}
        COMMAND ${LD65} -C ${dir}/${name}.cfg -o ${out} ${obj}
        DEPENDS ${src} ${dir}/${name}.cfg ${prg_includes} VERBATIM)
    else()
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
        COMMAND ${CL65} -t c64 -C c64-asm.cfg --asm-include-dir ${dir} -o ${out} ${src}
        DEPENDS ${src} VERBATIM)
    endif()
    list(APPEND VIZO_PRG_OUTPUTS ${out})
  endforeach()
else()
  message(WARNING "cc65 not found: 6502 test programs are not built")
endif()
add_custom_target(test_programs ALL DEPENDS ${VIZO_PRG_OUTPUTS})
