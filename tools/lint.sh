#!/usr/bin/env bash
# clang-tidy over every source of ours (configuration in .clang-tidy), using the test build's
# compile commands. Prints findings; exits non-zero when there are any.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMEREST_BUILD_DIR:-$here/build/test}"  # the optimised build of tools/test.sh
[ -f "$build/compile_commands.json" ] || cmake -S "$here" -B "$build" >/dev/null
findings=$(run-clang-tidy -p "$build" -quiet -extra-arg=-Wno-unknown-warning-option -j "$(nproc)" "$here/(LumerestCore|Lumerest|platform|ddc|tests)/" 2>/dev/null |
           sed 's/\x1b\[[0-9;]*m//g' | grep -E '(warning|error):' | grep -v '^/usr/' | sort -u || true)
if [ -n "$findings" ]; then
  printf '%s\n' "$findings"
  exit 1
fi
echo "clang-tidy: no findings"
