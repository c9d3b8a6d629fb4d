# The display-server backend the program chooses from what the session offers.
lumerest_test(backend_choice_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BackendChoiceTest.cpp
  LIBS lumerest_platform_linux)
