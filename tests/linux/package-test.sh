#!/usr/bin/env bash
# Builds the Debian package and proves it: lintian finds no error, it installs with dpkg, the
# installed program answers --version, its data files validate where they are installed, and
# removing and purging it leaves none of its files behind. Needs root (CI runs as root on a
# throwaway machine). Exit 77 (skipped) when the program is not part of the build yet.
#   $1  the source folder    $2  a build folder of its own for the package
set -euo pipefail
source_dir="$1"
build="$2"

if [ ! -f "$source_dir/program/main.cpp" ]; then
  echo "SKIP: the lumerest program has no entry point yet, so there is nothing to package."
  exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing the package needs root."
  exit 77
fi

echo "== Building the package"
deb="$(LUMEREST_PACKAGE_BUILD_DIR="$build" "$source_dir/tools/package.sh" | tail -n 1)"
echo "$deb"
dpkg-deb --info "$deb"
fields="$(dpkg-deb --field "$deb" Package Section Maintainer Depends Recommends)"
echo "$fields"
grep -q '^Section: x11$' <<<"$fields"
grep -q '^Maintainer: .*<.*@.*>$' <<<"$fields"
# Shared-library dependencies come from dpkg-shlibdeps, not by hand.
grep -q '^Depends: .*libc6' <<<"$fields"
grep -q '^Depends: .*libqt6' <<<"$fields"
# Qt's Wayland plugin, for the tray and popup on Wayland; X11 desktops can do without it.
grep -q '^Recommends: .*qt6-wayland' <<<"$fields"

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb"

# Building and lintian need no lock; from here on, one package test at a time on this machine,
# whichever clone runs it: dpkg has one database, and the package has one name.
exec 9>/tmp/lumerest-package-test.lock
flock 9

# dpkg fails at once when another dpkg or apt (anyone's, on a shared machine) holds its lock;
# wait for that one to finish instead.
dpkg_waiting() {
  local out status tries=0
  while true; do
    status=0
    out="$(dpkg "$@" 2>&1)" || status=$?
    if [ "$status" -eq 0 ] || ! grep -q 'lock' <<<"$out" || [ "$tries" -ge 600 ]; then
      printf '%s\n' "$out"
      return "$status"
    fi
    tries=$((tries + 1))
    sleep 1
  done
}

if dpkg-query -W -f='${Status}' lumerest 2>/dev/null | grep -q 'installed'; then
  echo "FAIL: a lumerest package is installed already; remove it first (dpkg --purge lumerest)."
  exit 1
fi
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    dpkg_waiting --purge lumerest >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

echo "== Installing"
# Set first: a half-done install is purged too, so that the next run does not find it.
installed=1
dpkg_waiting -i "$deb"
mapfile -t files < <(dpkg -L lumerest)
for expected in /usr/bin/lumerest /usr/share/applications/org.lumerest.Lumerest.desktop \
  /usr/share/metainfo/org.lumerest.Lumerest.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/org.lumerest.Lumerest.svg \
  /usr/share/icons/hicolor/48x48/apps/org.lumerest.Lumerest.png /usr/share/man/man1/lumerest.1.gz \
  /usr/lib/systemd/user/lumerest.service /usr/share/dbus-1/interfaces/org.lumerest.Lumerest1.xml \
  /usr/lib/udev/rules.d/70-lumerest-i2c.rules /usr/lib/modules-load.d/lumerest.conf \
  /usr/share/doc/lumerest/copyright /usr/share/lumerest; do
  if ! printf '%s\n' "${files[@]}" | grep -qx "$expected"; then
    echo "FAIL: the package does not install $expected"
    exit 1
  fi
done

echo "== The installed program and files"
version="$(env -u DISPLAY QT_QPA_PLATFORM=offscreen /usr/bin/lumerest --version)"
echo "$version"
grep -q "0\.1\.0" <<<"$version"
desktop-file-validate /usr/share/applications/org.lumerest.Lumerest.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.lumerest.Lumerest.metainfo.xml
runtime="$(mktemp -d)"
XDG_RUNTIME_DIR="$runtime" HOME="$runtime" systemd-analyze --user verify /usr/lib/systemd/user/lumerest.service
rm -rf "$runtime"
if udevadm --help 2>/dev/null | grep -q verify; then
  udevadm verify /usr/lib/udev/rules.d/70-lumerest-i2c.rules
else
  /usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import udev_rules; udev_rules.parse(open(sys.argv[2]).read())' \
    "$source_dir/tests/linux" /usr/lib/udev/rules.d/70-lumerest-i2c.rules
fi

echo "== Removing and purging"
dpkg_waiting -r lumerest
dpkg_waiting --purge lumerest
installed=0
left=0
for path in "${files[@]}"; do
  if [ -e "$path" ] && [ ! -d "$path" ]; then
    echo "FAIL: left behind: $path"
    left=1
  fi
done
for folder in /usr/share/lumerest /usr/share/doc/lumerest; do
  if [ -e "$folder" ]; then
    echo "FAIL: left behind: $folder"
    left=1
  fi
done
if dpkg-query -W lumerest >/dev/null 2>&1; then
  echo "FAIL: dpkg still knows the package"
  left=1
fi
exit "$left"
