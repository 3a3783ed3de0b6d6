# The single-instruction case runner: build/cpu-singlestep FILE...
add_executable(cpu-singlestep ${CMAKE_CURRENT_LIST_DIR}/cpu_singlestep.cpp)
target_include_directories(cpu-singlestep PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(cpu-singlestep PRIVATE vizo)
set_target_properties(cpu-singlestep PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(${TEST_TARGET} cpu-singlestep)
