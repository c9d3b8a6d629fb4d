# The shipped data files (menu entry, metainfo, icons, manual page, user unit, udev rule).
add_test(NAME data_files
  COMMAND /usr/bin/python3 -m unittest -v test_data_files
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(data_files PROPERTIES
  ENVIRONMENT "LUMEREST_SOURCE_DIR=${PROJECT_SOURCE_DIR};LUMEREST_BINARY_DIR=${PROJECT_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")

# The GNOME Shell extension's two forms, written from one core.
add_test(NAME gnome_extension_files
  COMMAND /usr/bin/python3 -m unittest -v test_gnome_extension
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(gnome_extension_files PROPERTIES
  ENVIRONMENT "LUMEREST_SOURCE_DIR=${PROJECT_SOURCE_DIR};LUMEREST_PROGRAM=$<TARGET_FILE:lumerest>;PYTHONDONTWRITEBYTECODE=1")
