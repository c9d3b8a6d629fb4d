# The backlight area: EDID, the DDC transport's Linux layer and the backlight services.
lumerest_test(ddc_linux_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/EdidTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinuxDdcLayerTest.cpp
  LIBS ddc_linux nlohmann_json::nlohmann_json)
