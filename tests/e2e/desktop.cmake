# End-to-end tests on the virtual desktop (tools/virtual-desktop): the harness itself, and the
# real lumerest program driven through XTest, the X server and the mock bus services. Every
# tests/e2e/test_NAME.py is one ctest test e2e_NAME. The program tests skip, saying so, when
# the program has not been built.
if(TARGET lumerest)
  set(lumerest_e2e_program $<TARGET_FILE:lumerest>)
else()
  set(lumerest_e2e_program ${PROJECT_BINARY_DIR}/program/lumerest)
endif()

file(GLOB lumerest_e2e_suites CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.py)
foreach(suite_file ${lumerest_e2e_suites})
  get_filename_component(module ${suite_file} NAME_WE)
  string(REGEX REPLACE "^test_" "" suite ${module})
  add_test(NAME e2e_${suite}
    COMMAND /usr/bin/python3 run_suite.py ${module}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(e2e_${suite} PROPERTIES
    TIMEOUT 280
    SKIP_RETURN_CODE 77
    LABELS e2e
    # A failure's screenshot and logs, and the popup's screenshots, go to this build, not to a
    # fixed /tmp folder that another clone's or another user's run on the same machine owns, fills
    # or empties.
    ENVIRONMENT "LUMEREST_PROGRAM=${lumerest_e2e_program};LUMEREST_E2E_ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/failures;LUMEREST_SCREENSHOTS_DIR=${CMAKE_CURRENT_BINARY_DIR}/screenshots;PYTHONDONTWRITEBYTECODE=1;PYTHONWARNINGS=ignore::ResourceWarning")
endforeach()

# Focus handling of real window managers is timing-dependent under heavy CPU contention (a WM that
# is starved reorders its own focus moves around ours); this suite runs alone.
if(TEST e2e_window_managers)
  set_tests_properties(e2e_window_managers PROPERTIES RUN_SERIAL TRUE)
endif()
