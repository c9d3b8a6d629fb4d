#!/bin/sh
# The screenshot tool writes both pictures, for a long list with a notice and the help open.
set -eu
tool="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$tool" "$out" --displays 5 --hidden 1 --help --error
for name in popover-light.png popover-dark.png; do
  test "$(stat -c %s "$out/$name")" -gt 1000 || { echo "$name is missing or empty" >&2; exit 1; }
done
