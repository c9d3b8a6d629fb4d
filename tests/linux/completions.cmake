# The bash, zsh and fish completions, asked for commands and for the displays of a running
# instance (the stand-in instance on a private bus, the real program as the command).
add_test(NAME shell_completions
  COMMAND /usr/bin/python3 -m unittest -v test_completions
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(shell_completions PROPERTIES ENVIRONMENT
  "LUMEREST_SOURCE_DIR=${PROJECT_SOURCE_DIR};LUMEREST_PROGRAM=$<TARGET_FILE:lumerest>;LUMEREST_CONTROL_TEST_HOST=$<TARGET_FILE:control_test_host>;PYTHONDONTWRITEBYTECODE=1")
