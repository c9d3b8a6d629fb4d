#!/usr/bin/env bash
# Installs what is missing, builds Lumerest and starts it on the current desktop (Wayland or
# X11). With neither WAYLAND_DISPLAY nor DISPLAY, runs the demo instead: a private virtual
# desktop with two monitors, a blackout by the hot key, a restore, and screenshots of before,
# during and after.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=tools/deps.sh
source "$here/tools/deps.sh"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  lumerest_ensure_packages "${LUMEREST_BUILD_PACKAGES[@]}"
else
  lumerest_ensure_packages "${LUMEREST_BUILD_PACKAGES[@]}" "${LUMEREST_DESKTOP_PACKAGES[@]}"
fi

build="${LUMEREST_BUILD_DIR:-$here/build/run}"
if [ ! -f "$here/program/main.cpp" ]; then
  echo "run.sh: this tree has no lumerest program yet (program/main.cpp); ./tools/test.sh still works" >&2
  exit 1
fi
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEREST_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target lumerest
program="$build/program/lumerest"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting Lumerest on ${WAYLAND_DISPLAY:-$DISPLAY} (blackout: Ctrl+Alt+Super+B, restore: Super+Esc or Ctrl+Alt+Super+N)"
  exec "$program" "$@"
fi
echo "No WAYLAND_DISPLAY or DISPLAY: running the demo on a virtual desktop"
exec /usr/bin/python3 "$here/tools/virtual-desktop/demo.py" "$program" "${LUMEREST_DEMO_DIR:-$build/demo}"
