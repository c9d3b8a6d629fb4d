# The backlight area: EDID, the DDC transport's Linux layer and the backlight services.
lumerest_test(ddc_linux_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/EdidTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinuxDdcLayerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/I2CDeviceTest.cpp
  LIBS ddc_linux nlohmann_json::nlohmann_json)
lumerest_test(linux_backlight_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinuxBacklightServicesTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ChildProcess.cpp
  LIBS lumerest_platform_linux)
lumerest_test(linux_backlights_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinuxBacklightsTest.cpp
  LIBS lumerest_platform_linux lumerest_platform_sim nlohmann_json::nlohmann_json)
target_compile_definitions(linux_backlights_tests PRIVATE LUMEREST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
