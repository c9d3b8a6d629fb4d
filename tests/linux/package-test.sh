#!/usr/bin/env bash
# Builds the Debian packages from the source package and proves them: control fields, lintian
# (pedantic, with only the overrides that say why), the program's hardening, the files unpacked
# in a scratch folder against the list in docs/packaging.md, the unpacked program and data
# files, and a second build whose packages must be byte-identical. Installs nothing on the
# machine. Exit 77 (skipped) where dpkg-buildpackage cannot run.
#   $1  the source folder    $2  a build folder of its own for the packages
set -euo pipefail
source_dir="$1"
build="$2"

if [ ! -f "$source_dir/program/main.cpp" ]; then
  echo "SKIP: the lumerest program has no entry point yet, so there is nothing to package."
  exit 77
fi
for tool in dpkg-buildpackage dh lintian hardening-check; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (tools/deps.sh lists its package), so the package cannot be built and checked."
    exit 77
  fi
done

fail() {
  echo "FAIL: $*"
  exit 1
}

# Both builds compile through ccache where it is installed (the machine's cache, or one of this
# build folder's own), so that the second build takes seconds; it still configures, links,
# strips and packs everything again.
if command -v ccache >/dev/null && [ -d /usr/lib/ccache ]; then
  export CCACHE_DIR="${CCACHE_DIR:-$build/ccache}"
fi

# One time for both builds, taken as tools/package.sh takes it, so that a commit made while the
# test runs cannot come between them.
SOURCE_DATE_EPOCH="$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null ||
  dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Timestamp)"
export SOURCE_DATE_EPOCH

echo "== Building the packages from the source package"
mapfile -t debs < <(LUMEREST_PACKAGE_BUILD_DIR="$build" "$source_dir/tools/package.sh")
version="$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)"
deb="$build/lumerest_${version}_amd64.deb"
dbgsym="$build/lumerest-dbgsym_${version}_amd64.deb"
[ "$(printf '%s\n' "${debs[@]}" | sort)" = "$(printf '%s\n' "$deb" "$dbgsym" | sort)" ] || fail "tools/package.sh printed ${debs[*]}, not $deb $dbgsym"
[ -f "$build/lumerest_${version}.dsc" ] || fail "no source package was made"

echo "== The version is one everywhere"
project="$(sed -n 's/^project(Lumerest VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
[ "$version" = "$project" ] || fail "debian/changelog says $version, CMakeLists.txt $project"
grep -q "<release version=\"$version\"" "$source_dir/data/org.lumerest.Lumerest.metainfo.xml" ||
  fail "the metainfo has no release $version"

echo "== Control fields"
fields="$(dpkg-deb --field "$deb" Package Section Maintainer Homepage Depends Recommends)"
echo "$fields"
grep -q '^Section: x11$' <<<"$fields" || fail "Section"
grep -q '^Maintainer: .*<.*@.*>$' <<<"$fields" || fail "Maintainer"
grep -q '^Homepage: https://' <<<"$fields" || fail "Homepage"
# Shared-library dependencies come from dpkg-shlibdeps; Qt's X11 plugin is named by hand.
grep -q '^Depends: .*libc6' <<<"$fields" || fail "no libc6 in Depends"
grep -q '^Depends: .*libqt6gui6' <<<"$fields" || fail "no libqt6gui6 in Depends"
grep -q '^Depends: .*qt6-qpa-plugins' <<<"$fields" || fail "no qt6-qpa-plugins in Depends"
# Qt's Wayland plugin, for the tray and popup on Wayland; X11 desktops can do without it.
grep -q '^Recommends: .*qt6-wayland' <<<"$fields" || fail "no qt6-wayland in Recommends"

echo "== lintian"
lintian --pedantic --display-info --display-experimental --tag-display-limit 0 \
  --fail-on error,warning,info,pedantic,experimental \
  "$build/lumerest_${version}.dsc" "$build/lumerest_${version}_amd64.changes"

echo "== Hardening"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
dpkg -x "$dbgsym" "$root"
# Debian 12's dpkg-buildflags gives no control-flow protection, so that one is not asked for.
hardening-check --nocfprotection "$root/usr/bin/lumerest"

echo "== The files in a scratch root against docs/packaging.md"
expected="$(sed -n '/^## What the package installs/,/^## /p' "$source_dir/docs/packaging.md" |
  sed -n '/^```text$/,/^```$/p' | sed '1d;$d' | sort)"
[ -n "$expected" ] || fail "docs/packaging.md has no file list"
actual="$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print substr($6, 2) }' | sort)"
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") || true
  fail "the package's files differ from docs/packaging.md (< documented, > packaged)"
fi
build_id="$(readelf -n "$root/usr/bin/lumerest" | sed -n 's/^ *Build ID: *//p')"
debug_files="$(dpkg-deb --contents "$dbgsym" | awk '$1 !~ /^d/ { print substr($6, 2) }' | grep '\.debug$')"
[ "$debug_files" = "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" ] ||
  fail "the -dbgsym package holds $debug_files, not the symbols of build ID $build_id"

echo "== The unpacked program and files"
shown="$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/lumerest" --version)"
[ "$shown" = "lumerest $version" ] || fail "--version says $shown"
desktop-file-validate "$root/usr/share/applications/org.lumerest.Lumerest.desktop"
# The component ID has capitals, as the menu entry's file name, the icon and the D-Bus name do
# (docs/packaging.md); that one pedantic note is expected, no other.
notes="$(appstreamcli validate --pedantic --no-net --no-color \
  "$root/usr/share/metainfo/org.lumerest.Lumerest.metainfo.xml" | grep -E '^[EWIP]:' || true)"
[ "$notes" = "P: org.lumerest.Lumerest:3: cid-contains-uppercase-letter org.lumerest.Lumerest" ] ||
  fail "appstreamcli: $notes"
unit="$root/usr/lib/systemd/user/lumerest.service"
grep -qx 'ExecStart=/usr/bin/lumerest' "$unit" || fail "the unit does not start /usr/bin/lumerest"
# systemd-analyze checks that the program exists: the unpacked one stands in for it.
runtime="$(mktemp -d)"
sed "s|^ExecStart=/usr/bin/lumerest|ExecStart=$root/usr/bin/lumerest|" "$unit" >"$runtime/lumerest.service"
XDG_RUNTIME_DIR="$runtime" HOME="$runtime" systemd-analyze --user --man=no verify "$runtime/lumerest.service"
rm -rf "$runtime"

echo "== A second build of the same source gives the same bytes"
first="$(cd "$build" && sha256sum "$(basename "$deb")" "$(basename "$dbgsym")")"
echo "$first"
if [ -n "${CCACHE_DIR:-}" ] && [ -d /usr/lib/ccache ]; then
  export PATH="/usr/lib/ccache:$PATH"
fi
mkdir -p "$build/first"
mv "$deb" "$dbgsym" "$build/first/"
(cd "$build/lumerest-$version" && DEB_BUILD_OPTIONS="parallel=${LUMEREST_JOBS:-4}" \
  dpkg-buildpackage -us -uc -b >"$build/second-build.log" 2>&1) ||
  { tail -n 40 "$build/second-build.log"; fail "the second build failed"; }
# The hardened flags make the compiler check more (the fortified functions' unused results):
# the package's build must be as free of warnings as the test build.
if grep -E '^[^ ]+:[0-9]+:[0-9]+: warning:' "$build/second-build.log"; then
  fail "the package's build has compiler warnings"
fi
second="$(cd "$build" && sha256sum "$(basename "$deb")" "$(basename "$dbgsym")")"
echo "$second"
if [ "$first" != "$second" ]; then
  for package in "$deb" "$dbgsym"; do
    cmp "$build/first/$(basename "$package")" "$package" || true
  done
  fail "two builds of the same source gave different packages"
fi
rm -rf "$build/first"
echo "PASS"
