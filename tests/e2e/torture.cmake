# The torture run kills and restarts the program twenty times; give it room beyond the other
# end-to-end suites' limit (it runs after desktop.cmake has registered it).
if(TEST e2e_torture)
  set_tests_properties(e2e_torture PROPERTIES TIMEOUT 900)
endif()
