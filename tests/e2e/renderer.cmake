# The rendered popover through AT-SPI, on a private X server with its own buses.
add_test(NAME e2e_renderer_atspi
  COMMAND /usr/bin/python3 run_suite.py renderer_atspi
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(e2e_renderer_atspi PROPERTIES
  TIMEOUT 120
  SKIP_RETURN_CODE 77
  LABELS e2e
  ENVIRONMENT "LUMEREST_RENDER_TOOL=$<TARGET_FILE:lumerest-render-popover>;PYTHONDONTWRITEBYTECODE=1;PYTHONWARNINGS=ignore::ResourceWarning")
