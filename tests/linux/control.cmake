# The control interface on a private session bus, and the command-line client against it.
lumerest_test(control_interface_tests
  SOURCES ControlInterfaceTest.cpp ChildProcess.cpp
  LIBS lumerest_app lumerest_platform_sim lumerest_platform_linux)
set_target_properties(control_interface_tests PROPERTIES AUTOMOC ON)
target_compile_definitions(control_interface_tests PRIVATE QT_NO_KEYWORDS LUMEREST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
