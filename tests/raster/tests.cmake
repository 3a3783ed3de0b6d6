# The display hook is redirected to the test to record refreshes.
target_link_options(${TEST_TARGET} PRIVATE
  -Wl,--wrap=_Z20video_canvas_refreshP14video_canvas_sjjjjjj)
