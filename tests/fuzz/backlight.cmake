# The backlight reader is built straight into its target; it needs QtDBus only for the logind
# fallback, which the harness replaces.
find_package(Qt6 6.4 QUIET COMPONENTS Core DBus)
if(Qt6_FOUND)
  lumerest_fuzz(fuzz_backlight_reader
    SOURCES BacklightReaderFuzz.cpp ${PROJECT_SOURCE_DIR}/platform/freedesktop/LinuxBacklightServices.cpp
    LIBS lumerest_platform ddc_linux Qt6::Core Qt6::DBus)
endif()
