# The backlight area: EDID, the DDC transport's Linux layer and the backlight services.
lumerest_test(ddc_linux_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/EdidTest.cpp
  LIBS ddc_linux)
