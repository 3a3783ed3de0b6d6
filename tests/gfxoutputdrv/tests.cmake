# The writers are driven through screenshot_save with a synthetic geometry:
# the machine's geometry hook is redirected to the test (C++ symbol name).
target_link_options(${TEST_TARGET} PRIVATE
  -Wl,--wrap=_Z18machine_screenshotP12screenshot_sP14video_canvas_s)

# Each writer keeps its own state record: linked together with link-time
# optimisation, the compiler finds no type defined twice with two layouts.
add_test(NAME Writers.EachWriterStateTypeHasOneDefinition
  COMMAND bash -c "d=$(mktemp -d); trap 'rm -rf $d' EXIT; \
    for f in '${CMAKE_SOURCE_DIR}'/src/gfxoutputdrv/*.cc; do \
      '${CMAKE_CXX_COMPILER}' -std=c++20 -flto -O1 -c -I'${CMAKE_SOURCE_DIR}/src' \"$f\" \
        -o $d/$(basename \"$f\" .cc).o || exit 1; \
    done; \
    '${CMAKE_CXX_COMPILER}' -flto -O1 -Wodr -Werror=odr -r -nostdlib -o $d/all.o $d/*.o")
set_tests_properties(Writers.EachWriterStateTypeHasOneDefinition PROPERTIES TIMEOUT 300)
