#!/usr/bin/env bash
# Crash torture on a virtual desktop with simulated hardware (see tools/torture.py):
#   tools/torture.sh [--trials N] [--seed S]
# Installs what is missing and builds the program first.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=tools/deps.sh
source "$here/tools/deps.sh"
lumerest_ensure_packages "${LUMEREST_BUILD_PACKAGES[@]}" "${LUMEREST_DESKTOP_PACKAGES[@]}"
build="${LUMEREST_BUILD_DIR:-$here/build/torture}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEREST_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target lumerest >/dev/null
exec /usr/bin/python3 "$here/tools/torture.py" --program "$build/program/lumerest" "$@"
