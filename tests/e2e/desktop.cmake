# End-to-end tests on the virtual desktop (tools/virtual-desktop): the harness itself, and the
# real lumerest program driven through XTest, the X server and the mock bus services. Every
# tests/e2e/test_NAME.py is one ctest test e2e_NAME. The program tests skip, saying so, when
# the program has not been built.
lumerest_e2e_suites(e2e_ run_suite.py)

# Focus handling of real window managers is timing-dependent under heavy CPU contention (a WM that
# is starved reorders its own focus moves around ours); this suite runs alone.
if(TEST e2e_window_managers)
  set_tests_properties(e2e_window_managers PROPERTIES RUN_SERIAL TRUE)
endif()
