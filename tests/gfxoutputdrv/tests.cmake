# The writers are driven through screenshot_save with a synthetic geometry:
# the machine's geometry hook is redirected to the test (C++ symbol name).
target_link_options(${TEST_TARGET} PRIVATE
  -Wl,--wrap=_Z18machine_screenshotP12screenshot_sP14video_canvas_s)
