# Sourced by the tools: installs the Debian packages that are missing, and only those.

# Packages needed to build Lumerest and run its tests.
LUMEREST_BUILD_PACKAGES=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev googletest
  nlohmann-json3-dev libicu-dev
  qt6-base-dev qt6-svg-dev libdbus-1-dev
  libxcb1-dev libxcb-randr0-dev libxcb-xkb-dev libxcb-xinput-dev libxcb-xtest0-dev libxcb-screensaver0-dev
  libxcb-xfixes0-dev libxcb-shape0-dev libxkbcommon-dev libxkbcommon-x11-dev
  dpkg-dev file
  libwayland-dev libwayland-bin wayland-protocols xkb-data
  # The program's tray and popup on Qt's own Wayland platform plugin, under a Wayland compositor.
  qt6-wayland
)

# What the end-to-end tests and the demo run on: a virtual X desktop with several monitors, a
# window manager and tray host, buses with mock services, and tools to press keys and take
# screenshots.
LUMEREST_DESKTOP_PACKAGES=(
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils xauth x11-utils x11-apps
  xvfb openbox icewm mutter tint2 dbus dbus-x11 python3-dbus python3-gi python3-dbusmock python3-xlib
  python3-pyatspi at-spi2-core libglib2.0-bin xdotool imagemagick
  lintian desktop-file-utils appstream systemd udev
  qt6-gtk-platformtheme i3lock
)

# The Wayland test desktop (tools/wayland-desktop): a headless sway with waybar and foot,
# grim for screenshots, swayidle, and what its input helper and the Wayland benchmark's
# minimal client are built with.
LUMEREST_DESKTOP_PACKAGES+=(
  sway grim foot xwayland wayland-utils swayidle swaylock waybar
  wayland-protocols libwayland-dev libwayland-bin libxkbcommon-dev util-linux
)
# The compositors without a layer shell or a ScreenSaver service that the program runs on
# through Xwayland (tests/e2e-wayland/test_kiosk_compositors.py).
LUMEREST_DESKTOP_PACKAGES+=(weston cage)

# The GNOME test desktop (tools/gnome-desktop): a headless gnome-shell with gnome-session for the
# session manager, and gjs for the gnome-extensions tool.
LUMEREST_DESKTOP_PACKAGES+=(
  gnome-shell gnome-session-bin gnome-settings-daemon gjs
)

# The KDE Plasma test desktop (tools/kde-desktop): KWin's virtual backend, the desktop portal with
# KDE's backend (a Qt 5 program, which aborts without qtwayland5), KWin's shortcut daemon and qdbus.
LUMEREST_DESKTOP_PACKAGES+=(
  kwin-wayland xdg-desktop-portal xdg-desktop-portal-kde qtwayland5 plasma-wayland-protocols
  libkf5globalaccel-bin qdbus-qt5
)

# What builds the Debian packages (tools/package.sh, debian/) and what the tests check them and
# the shipped files with: lintian, hardening-check (devscripts), mandoc, the three shells whose
# completions are shipped. The test command installs them with the desktop packages.
LUMEREST_PACKAGING_PACKAGES=(
  debhelper dpkg-dev devscripts lintian fakeroot xz-utils binutils ccache
  mandoc bash-completion zsh fish
)
LUMEREST_DESKTOP_PACKAGES+=("${LUMEREST_PACKAGING_PACKAGES[@]}")

# The fuzz build: clang with libFuzzer and the sanitizer runtimes.
LUMEREST_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

lumerest_missing_packages() {
  local pkg
  for pkg in "$@"; do
    # A package whose triggers another dpkg run has still to process is installed all the same.
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null |
         grep -Eq '^install ok (installed|triggers-pending|triggers-awaited)$'; then
      printf '%s\n' "$pkg"
    fi
  done
}

lumerest_ensure_packages() {
  local missing
  mapfile -t missing < <(lumerest_missing_packages "$@")
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "Lumerest needs these Debian packages: ${missing[*]}" >&2
    echo "Install them once with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # A fresh machine may have no package lists yet; refresh them once if the install fails. Another
  # copy of this script (or any dpkg) may hold the package lock: wait for it rather than fail.
  local wait=(-o DPkg::Lock::Timeout=600)
  apt-get "${wait[@]}" install -y --no-install-recommends "${missing[@]}" ||
    { apt-get "${wait[@]}" update && apt-get "${wait[@]}" install -y --no-install-recommends "${missing[@]}"; }
}
