# The backlight reader is built straight into its target; it needs QtDBus and libdbus only for
# the logind fallback, which the harness replaces.
find_package(Qt6 6.4 QUIET COMPONENTS Core DBus)
if(NOT TARGET PkgConfig::DBUS1)
  pkg_check_modules(DBUS1 QUIET IMPORTED_TARGET dbus-1)
endif()
if(Qt6_FOUND AND TARGET PkgConfig::DBUS1)
  lumerest_fuzz(fuzz_backlight_reader
    SOURCES BacklightReaderFuzz.cpp ${PROJECT_SOURCE_DIR}/platform/freedesktop/LinuxBacklightServices.cpp
    LIBS lumerest_platform ddc_linux Qt6::Core Qt6::DBus PkgConfig::DBUS1)
endif()
