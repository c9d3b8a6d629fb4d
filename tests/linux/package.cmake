# The Debian package: built, checked by lintian, installed, run and removed again. Once per
# configuration is enough, so a sanitizer build leaves it out.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME debian_package
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package-test.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/package)
  set_tests_properties(debian_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1200)
endif()
