# Every test_NAME.py beside the calling CMakeLists.txt is one ctest test PREFIXNAME (label e2e),
# run by `runner` (a script in that folder) with the module's name. Each gets the program of this
# build, the folders of this build for a failure's evidence and the popup's screenshots (never a
# fixed /tmp folder another clone or user owns), and the environment entries given after the
# runner. The program tests skip, saying so, when the program has not been built.
function(lumerest_e2e_suites prefix runner)
  if(TARGET lumerest)
    set(program $<TARGET_FILE:lumerest>)
  else()
    set(program ${PROJECT_BINARY_DIR}/program/lumerest)
  endif()
  set(environment
    LUMEREST_PROGRAM=${program} ${ARGN}
    LUMEREST_E2E_ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/failures
    LUMEREST_SCREENSHOTS_DIR=${CMAKE_CURRENT_BINARY_DIR}/screenshots
    PYTHONDONTWRITEBYTECODE=1 PYTHONWARNINGS=ignore::ResourceWarning)
  file(GLOB suites CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.py)
  foreach(suite_file ${suites})
    get_filename_component(module ${suite_file} NAME_WE)
    string(REGEX REPLACE "^test_" "" suite ${module})
    add_test(NAME ${prefix}${suite}
      COMMAND /usr/bin/python3 ${runner} ${module}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${prefix}${suite} PROPERTIES
      TIMEOUT 280
      SKIP_RETURN_CODE 77
      LABELS e2e
      ENVIRONMENT "${environment}")
  endforeach()
endfunction()
