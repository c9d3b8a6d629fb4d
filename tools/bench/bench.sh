#!/usr/bin/env bash
# Blackout, restore and start-up benchmark, run by hand: Lumerest against minimal programs, side
# by side on a private virtual desktop (see docs/benchmarks.md).
# Usage: tools/bench/bench.sh [path/to/lumerest] [--runs N] [--only abcd] [--record FILE] [--trace FILE] [--profile]
# Without a program path it builds the lumerest target (optimised) in $LUMEREST_BUILD_DIR
# (default build/dev). Everything the desktop starts is stopped on any exit, Ctrl+C included.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${LUMEREST_BUILD_DIR:-$here/build/dev}"
program=""
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  program="$1"
  shift
fi

# The project's packages, the virtual desktop's, and the one only this benchmark needs:
# libdbus-1-dev, for the minimal program's inhibitions.
# shellcheck source=../deps.sh
. "$here/tools/deps.sh"
mapfile -t missing < <(lumerest_missing_packages "${LUMEREST_BUILD_PACKAGES[@]}" \
  "${LUMEREST_DESKTOP_PACKAGES[@]}" libdbus-1-dev)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "bench: these Debian packages are missing: ${missing[*]}" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=(bench_minimal_tray)
if [ -z "$program" ]; then
  targets+=(lumerest)
  program="$build/program/lumerest"
fi
cmake --build "$build" -j6 --target "${targets[@]}" >/dev/null
if [ ! -x "$program" ]; then
  echo "bench: $program is not a program" >&2
  exit 1
fi
mkdir -p "$build/bench"
cc -std=c11 -O2 -Wall -Wextra -Wpedantic -Wconversion -Werror "$here/tools/bench/blackout_min.c" \
  $(pkg-config --cflags --libs xcb xcb-randr dbus-1) -o "$build/bench/blackout_min"
cc -std=c11 -O2 -Wall -Wextra -Wpedantic -Wconversion -Werror "$here/tools/bench/map_watch.c" \
  $(pkg-config --cflags --libs xcb) -o "$build/bench/map_watch"
# exec: signals reach the harness itself, which stops the desktop on SIGINT, SIGTERM and SIGHUP.
exec /usr/bin/python3 "$here/tools/bench/bench.py" --lumerest "$program" --minimal "$build/bench/blackout_min" \
  --minimal-tray "$build/tools/bench/bench_minimal_tray" "$@"
