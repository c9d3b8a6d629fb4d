# The tray, the popup and the notifications on Qt's offscreen platform.
lumerest_test(tray_linux_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TrayTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ChildProcess.cpp
  LIBS lumerest_app lumerest_platform_linux)
set_target_properties(tray_linux_tests PROPERTIES AUTOMOC ON)
target_compile_definitions(tray_linux_tests PRIVATE QT_NO_KEYWORDS)
