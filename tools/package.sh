#!/usr/bin/env bash
# Builds the Debian package: an optimised build (stripped when packed) installed under /usr (the paths compiled into the
# program and the unit must be the installed ones), packed by CPack. Prints the .deb's path.
#   LUMEREST_PACKAGE_BUILD_DIR  build folder (default build/package)
#   LUMEREST_JOBS               parallel build jobs (default 4)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=tools/deps.sh
source "$here/tools/deps.sh"
lumerest_ensure_packages "${LUMEREST_BUILD_PACKAGES[@]}" >&2

build="${LUMEREST_PACKAGE_BUILD_DIR:-$here/build/package}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DLUMEREST_BUILD_TESTS=OFF -DLUMEREST_WERROR=ON >&2
cmake --build "$build" --parallel "${LUMEREST_JOBS:-4}" >&2
if [ ! -x "$build/program/lumerest" ]; then
  echo "package.sh: the lumerest program was not built, so there is nothing to package." >&2
  exit 1
fi
rm -f "$build"/lumerest_*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$build"/lumerest_*.deb
