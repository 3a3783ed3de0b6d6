# One libFuzzer program per fuzz/fuzz_NAME.cc: fuzz_NAME, fed through the
# entry points of fuzz/fuzz_entry.cc (the same the regression test replays).
file(GLOB VIZO_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/fuzz_*.cc)
list(REMOVE_ITEM VIZO_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_entry.cc)
add_library(vizo_fuzz_entry STATIC ${CMAKE_SOURCE_DIR}/fuzz/fuzz_entry.cc
            ${CMAKE_SOURCE_DIR}/tests/c64/c64_harness.cc ${CMAKE_SOURCE_DIR}/tests/testfiles.cc)
target_include_directories(vizo_fuzz_entry PUBLIC ${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_SOURCE_DIR}/tests/c64
                           ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(vizo_fuzz_entry PUBLIC vizo)
target_compile_definitions(vizo_fuzz_entry PRIVATE
  VIZO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  VIZO_ROMS_DIR="${VIZO_ROMS_DIR}" VIZO_MEDIA_DIR="${VIZO_MEDIA_DIR}")
foreach(src ${VIZO_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE vizo_fuzz_entry)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()
