# The popover area: the shipped resources.
lumerest_test(linux_resources_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinuxResourcesTest.cpp
  LIBS lumerest_platform_linux)
