# The control interface on a private session bus, and the command-line client against it.
lumerest_test(control_interface_tests
  SOURCES ControlInterfaceTest.cpp ChildProcess.cpp
  LIBS lumerest_app lumerest_platform_sim lumerest_platform_linux)
set_target_properties(control_interface_tests PROPERTIES AUTOMOC ON)
target_compile_definitions(control_interface_tests PRIVATE QT_NO_KEYWORDS LUMEREST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The model on the simulated desktop served on the session bus, and the commands as a program.
add_executable(control_test_host ControlTestHost.cpp)
target_link_libraries(control_test_host PRIVATE lumerest_app lumerest_platform_sim lumerest_platform_linux
  lumerest_warnings)
target_compile_definitions(control_test_host PRIVATE QT_NO_KEYWORDS)
add_executable(control_cli_runner CliRunner.cpp ${PROJECT_SOURCE_DIR}/program/Cli.cpp)
target_link_libraries(control_cli_runner PRIVATE lumerest_platform_linux nlohmann_json::nlohmann_json
  lumerest_warnings)

lumerest_test(control_cli_tests SOURCES CliTest.cpp ChildProcess.cpp LIBS Qt6::Core)
add_dependencies(control_cli_tests control_test_host control_cli_runner)
target_compile_definitions(control_cli_tests PRIVATE
  CONTROL_TEST_HOST="$<TARGET_FILE:control_test_host>" CONTROL_CLI="$<TARGET_FILE:control_cli_runner>")
