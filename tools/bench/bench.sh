#!/usr/bin/env bash
# Blackout latency benchmark, run by hand: Lumerest against a minimal xcb program, side by side
# on the virtual desktop. Usage: tools/bench/bench.sh [path/to/lumerest] [--runs N] [--record FILE]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${LUMEREST_BUILD_DIR:-$here/build/dev}"
program="$build/program/lumerest"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  program="$1"
  shift
fi
if [ ! -x "$program" ]; then
  echo "bench: $program is not built; build the lumerest target first (or pass its path)" >&2
  exit 1
fi
mkdir -p "$build/bench"
cc -std=c11 -O2 -Wall -Wextra -Wpedantic -Wconversion -Werror "$here/tools/bench/blackout_min.c" \
  $(pkg-config --cflags --libs xcb xcb-randr dbus-1) -o "$build/bench/blackout_min"
exec /usr/bin/python3 "$here/tools/bench/bench.py" --lumerest "$program" --minimal "$build/bench/blackout_min" \
  --minimal-tray "$build/tools/bench/bench_minimal_tray" "$@"
