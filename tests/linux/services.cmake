# The Linux layer's D-Bus and file services: settings file, autostart entry, keep-awake and the
# system's sleep and session events (these against private buses with mock services).
lumerest_test(linux_files_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinuxUserDefaultsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/LinuxLoginItemServiceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OpenedUrls.h
  LIBS lumerest_platform_linux nlohmann_json::nlohmann_json)
set_target_properties(linux_files_tests PROPERTIES AUTOMOC ON)
lumerest_test(linux_dbus_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PrivateBuses.cpp ${CMAKE_CURRENT_LIST_DIR}/LinuxPowerManagerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinuxNotificationCenterTest.cpp
  LIBS lumerest_platform_linux lumerest_platform_sim Qt6::DBus)
