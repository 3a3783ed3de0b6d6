# The single-instruction case runner: build/cpu-singlestep FILE...
add_executable(cpu-singlestep ${CMAKE_CURRENT_LIST_DIR}/cpu_singlestep.cpp)
target_include_directories(cpu-singlestep PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(cpu-singlestep PRIVATE vizo)
set_target_properties(cpu-singlestep PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(${TEST_TARGET} cpu-singlestep)
set(ss_dir ${VIZO_MEDIA_DIR}/cpu/singlestep-6502)
vizo_need(need MEDIA cpu/singlestep-6502/69.bin cpu/singlestep-6502/e9.bin cpu/singlestep-6502/6b.bin)
add_test(NAME CpuSingleStep.ProgramReportsPassedAndFailed
         COMMAND ${need} ${CMAKE_BINARY_DIR}/cpu-singlestep ${ss_dir}/69.bin ${ss_dir}/e9.bin ${ss_dir}/6b.bin)
set_tests_properties(CpuSingleStep.ProgramReportsPassedAndFailed PROPERTIES
                     PASS_REGULAR_EXPRESSION "^600 passed, 0 failed\n$")
