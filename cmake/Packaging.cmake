# The Debian package, built with CPack (tools/package.sh): `cpack -G DEB` in a build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumerest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Lumerest developers")
set(CPACK_PACKAGE_CONTACT "Lumerest Maintainers <maintainers@lumerest.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "black out screens while the computer keeps working")
# The extended description; CPack indents it and puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Lumerest gives the screens a rest without stopping the computer. From a tray
icon, a global hot key or the command line it covers chosen displays with
black windows that hide the pointer and swallow clicks, keeps the system and
the display session awake meanwhile, and turns the built-in backlight and
external Dell monitors (over DDC/CI) down. A restore hot key brings every
screen back with its saved brightness.

For X11 desktops and Wayland compositors with the layer shell (sway, KDE
Plasma); qt6-wayland puts its tray and popup on Wayland natively. Includes a systemd user unit that restarts it after a crash,
a D-Bus control interface with the lumerest command line, and a udev rule that
lets the user at the seat reach the displays' I2C buses.")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dbus-user-session gives the session bus that the control commands use; udev applies the rule.
# qt6-wayland runs the tray and popup natively under a Wayland compositor; without it they fall
# back to Xwayland (the covers stay native), so X11 desktops need not install it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dbus-user-session, udev, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/data/debian/postinst ${PROJECT_SOURCE_DIR}/data/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES /build/ /\\.git/)
include(CPack)
