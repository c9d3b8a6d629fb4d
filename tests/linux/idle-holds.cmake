# Keep-awake's display part, asked of every display server of the session at once.
lumerest_test(display_idle_holds_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DisplayIdleHoldsTest.cpp
  LIBS lumerest_platform_linux)
