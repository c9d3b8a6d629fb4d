# The Debian packages: built from the source package, checked by lintian, unpacked in a scratch
# folder and compared with docs/packaging.md, built again and compared byte for byte. Once per
# configuration is enough, so a sanitizer build leaves it out.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME debian_package
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/package-test.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/package)
  set_tests_properties(debian_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800)
endif()
