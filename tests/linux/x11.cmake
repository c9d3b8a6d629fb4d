# The X11 half of the Linux layer and the program's own pieces.
lumerest_test(x11_unit_tests
  SOURCES KeyCodesTest.cpp ModifierMasksTest.cpp ProgramTest.cpp LinuxMainLoopTest.cpp ChildProcess.cpp
    ${PROJECT_SOURCE_DIR}/program/Options.cpp ${PROJECT_SOURCE_DIR}/program/InstanceLock.cpp
    ${PROJECT_SOURCE_DIR}/program/Cli.cpp ${PROJECT_SOURCE_DIR}/program/SignalPipe.cpp
  LIBS lumerest_platform_linux nlohmann_json::nlohmann_json)
target_compile_definitions(x11_unit_tests PRIVATE LUMEREST_VERSION="${PROJECT_VERSION}")

# Against an Xorg server with the dummy driver that each test starts and stops itself.
lumerest_test(x11_server_tests
  SOURCES LinuxWindowServerTest.cpp LinuxCoverPanelTest.cpp LinuxHotKeyEventManagerTest.cpp LinuxPlatformTest.cpp ChildProcess.cpp
  LIBS lumerest_platform_linux lumerest_app)
add_dependencies(x11_server_tests lumerest)
target_compile_definitions(x11_server_tests PRIVATE LUMEREST_PROGRAM="$<TARGET_FILE:lumerest>")
